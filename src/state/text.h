// Text from registers, its printable form, and the ASCII case folding of the command line
// and the vendor names.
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

// text, up to its first NUL and at most size - 1 bytes, into out with every byte outside
// printable ASCII (0x20-0x7E) as '?': control bytes such as ESC would drive a terminal.
inline void printable_copy(const char* text, char* out, std::size_t size) {
    std::size_t i = 0;
    for (; i + 1 < size && text[i] != '\0'; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        out[i] = byte >= 0x20 && byte <= 0x7E ? text[i] : '?';
    }
    out[i] = '\0';
}
