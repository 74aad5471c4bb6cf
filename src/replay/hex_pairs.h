// Hexadecimal digits read from text a pair of characters at once, by a table made from the
// one-character table.
#pragma once
#include <cstdint>
#include <cstring>

#include "state/hex_digit.h"

// The value of every pair of characters as two hexadecimal digits, the first the more
// significant, or 0x100 when one is not a digit; indexed by the pair as a little-endian
// 16-bit word (x86 reads it so from memory).
struct digit_pair_table {
    uint16_t value[65536];
    constexpr digit_pair_table() : value() {
        for (unsigned w = 0; w < 65536; ++w) {
            const unsigned first = hex_digit.value[w & 0xFF];
            const unsigned second = hex_digit.value[w >> 8];
            value[w] =
                static_cast<uint16_t>(first < 16 && second < 16 ? first << 4 | second : 0x100);
        }
    }
};
inline constexpr digit_pair_table digit_pairs;

// The two digits at p as a byte, or 0x100.
inline unsigned hex2(const char* p) {
    uint16_t w = 0;
    std::memcpy(&w, p, 2);
    return digit_pairs.value[w];
}

// Eight hexadecimal digits at p into `out`, the first the most significant; false when a
// pair is not two digits.
[[gnu::always_inline]] inline bool hex8(const char* p, uint32_t& out) {
    const unsigned a = hex2(p);
    const unsigned b = hex2(p + 2);
    const unsigned c = hex2(p + 4);
    const unsigned d = hex2(p + 6);
    if ((a | b | c | d) > 0xFF) return false;
    out = a << 24 | b << 16 | c << 8 | d;
    return true;
}
