// The value of each character as a digit: the one table the machine-file reader, the dump
// readers and the MSR command scanners read hexadecimal and decimal digits by.
#pragma once
#include <cstdint>

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; 16 for any other character.
struct hex_digit_table {
    uint8_t value[256];
    constexpr hex_digit_table() : value() {
        for (int c = 0; c < 256; ++c) value[c] = 16;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
inline constexpr hex_digit_table hex_digit;

// The digit value of c, 16 when c is no hexadecimal digit: c is a decimal digit when it is
// below 10, a hexadecimal one when it is below 16.
constexpr unsigned digit_value(char c) { return hex_digit.value[static_cast<unsigned char>(c)]; }
