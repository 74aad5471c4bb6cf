// Text from registers, and the ASCII case folding of the command line and the vendor names.
#pragma once
#include <cstddef>
#include <cstdint>

// The bytes of `count` registers as characters, low byte first: how CPUID returns the
// vendor, brand and other texts.
inline void registers_to_text(const uint32_t* regs, std::size_t count, char* out) {
    for (std::size_t r = 0; r < count; ++r)
        for (unsigned b = 0; b < 4; ++b)
            out[4 * r + b] = static_cast<char>((regs[r] >> (8 * b)) & 0xFF);
}

// c in lower case when it is an ASCII capital letter, otherwise c.
inline char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
