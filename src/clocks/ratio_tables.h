// Multiplier tables indexed by the ratio fields of the vendors' clock registers.
#pragma once
#include <array>

// clang-format off

// EBL_CR_POWERON (MSR 0x2A) bits 27, 25:22: Pentium Pro, II, III up to Coppermine.
inline constexpr std::array<float, 32> intel_p6_ratios = {
    5,   3,   4,   2,   5.5, 3.5, 4.5, 2.5,   // 0-7
    3.5, 7,   8,   6,   2,   7.5, 1.5, 6.5,   // 8-15
    9,   11,  12,  2,   9.5, 11.5, 8.5, 2.5,  // 16-23
    3.5, 7,   8,   10,  2,   7.5, 1.5, 10.5,  // 24-31
};

// The same field on Tualatin.
inline constexpr std::array<float, 32> intel_p6_late_ratios = {
    12,  3.5, 3.5, 4,   5.5, 3.5, 11.5, 3.5,  // 0-7
    16,  7,   8,   6,   4,   7.5, 3.5, 6.5,   // 8-15
    9,   11,  3.5, 3.5, 9.5, 3.5, 8.5, 3.5,   // 16-23
    3.5, 3.5, 13,  10,  14,  3.5, 15,  10.5,  // 24-31
};

// EBL_CR_POWERON bits 11:8 of the first Pentium 4 models.
inline constexpr std::array<float, 16> intel_netburst_ratios = {
    16, 17, 18, 19, 20, 21, 22, 23,  // 0-7
    8,  9,  10, 11, 12, 13, 14, 15,  // 8-15
};

// K6 PSOR (MSR 0xC0000087) bits 2:0.
inline constexpr std::array<float, 8> amd_k6_ratios = {
    4.5, 5, 4, 5.5, 2.5, 3, 6, 3.5,  // 0-7
};

// K7 FID (MSR 0xC0010015 bits 28:24), early cores.
inline constexpr std::array<float, 30> amd_k7_ratios_a = {
    11, 11.5, 12, 12.5, 5,  5.5,  6,  6.5,  // 0-7
    7,  7.5,  8,  8.5,  9,  9.5,  10, 10.5, // 8-15
    3,  1,    4,  1,    13, 13.5, 14, 1,    // 16-23
    15, 1,    16, 16.5, 17, 18,             // 24-29
};

// K7 FID, later cores: differs from the early table at 4, 5, 6, 8 and 10.
inline constexpr std::array<float, 30> amd_k7_ratios_b = {
    11, 11.5, 12, 12.5, 13, 13.5, 14, 6.5,  // 0-7
    15, 7.5,  16, 8.5,  9,  9.5,  10, 10.5, // 8-15
    3,  1,    4,  1,    13, 13.5, 14, 1,    // 16-23
    15, 1,    16, 16.5, 17, 18,             // 24-29
};

// Cyrix configuration register 0xFE (DIR0) bits 2:0, values 1..7.
inline constexpr std::array<float, 7> cyrix_mx_ratios = {2, 2.5, 3, 3.5, 4, 4.5, 5};

// DIR0 bits 3:0, values 1..11.
inline constexpr std::array<float, 11> cyrix_iii_ratios = {3, 4, 5, 2.5, 3.5, 4.5, 5.5, 6, 7, 6.5, 7.5};

// WinChip MSR 0x10A bits 1:0.
inline constexpr std::array<float, 4> centaur_winchip_ratios = {2, 3, 4, 5};

// C3 EBL_CR_POWERON bits 27, 25:22.
inline constexpr std::array<float, 32> centaur_c3_ratios = {
    5,  3,  4,  10, 5.5,  3.5,  4.5,  9.5,   // 0-7
    9,  7,  8,  6,  12,   7.5,  8.5,  6.5,   // 8-15
    9,  11, 12, 10, 13.5, 11.5, 12.5, 10.5,  // 16-23
    13, 15, 16, 14, 12,   15.5, 1,    14.5,  // 24-31
};

// clang-format on
