// Whole numbers from doubles that may exceed the integer type, without undefined
// conversions.
#pragma once
#include <cstdint>

// floor(v) modulo 2^64 for v >= 0; 0 for negative values and NaN.
inline uint64_t floor_mod_2_64(double v) {
    constexpr double TWO_64 = 18446744073709551616.0;
    if (!(v >= 0.0)) return 0;
    // From 2^116 on every double is a multiple of 2^64.
    if (v >= 0x1p116) return 0;
    // Both steps are exact: the quotient is below 2^52 and the remainder fits 53 bits.
    if (v >= TWO_64) v -= static_cast<double>(static_cast<uint64_t>(v / TWO_64)) * TWO_64;
    return static_cast<uint64_t>(v);
}

// A figure truncated toward zero for "%u"; the low 32 bits of figures beyond it, 0 for
// negative ones and NaN.
inline uint32_t truncated(double v) {
    return static_cast<uint32_t>(floor_mod_2_64(v) & 0xFFFFFFFFu);
}
