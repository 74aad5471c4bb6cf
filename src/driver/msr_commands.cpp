// MSR commands. The numbers are scanned like the formatted-input conversions
// "%lX:%I64X:%lu:%lu" (leading white space skipped, optional 0x, stop at the first
// character that does not fit) except that a sign, a bare 0x and a number too wide
// for its field convert nothing.
#include "driver/msr_commands.h"

#include <cstdio>

#include "ring0/ring0.h"

namespace {

uint32_t hex_index;
uint64_t hex_value;
uint32_t bits;
uint32_t shift;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal number of at most `width` bits; advances p only when one is converted.
bool scan_hex(const char*& p, unsigned width, uint64_t& out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    if (hex_digit(*s) < 0) return false;
    const uint64_t limit = width >= 64 ? ~0ULL : (1ULL << width) - 1;
    uint64_t v = 0;
    for (; hex_digit(*s) >= 0; ++s) {
        if (v > (limit >> 4)) return false;
        v = v << 4 | static_cast<uint64_t>(hex_digit(*s));
    }
    p = s;
    out = v;
    return true;
}

// Unsigned 32-bit decimal number; advances p only when one is converted.
bool scan_decimal(const char*& p, uint32_t& out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    if (*s < '0' || *s > '9') return false;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > 0xFFFFFFFFULL) return false;
    }
    p = s;
    out = static_cast<uint32_t>(v);
    return true;
}

bool scan_colon(const char*& p) {
    if (*p != ':') return false;
    ++p;
    return true;
}

void print_msr(uint32_t index, uint64_t value) {
    std::printf("\nMSR [%08Xh] = %016llXh\n", index, static_cast<unsigned long long>(value));
}

}  // namespace

uint64_t merge_bit_field(uint64_t old, uint64_t value, uint32_t width, uint32_t position) {
    const uint64_t mask = ~0ULL >> ((64U - width) % 64U);
    const uint32_t s = position % 64U;
    return (old & ~(mask << s)) | ((value & mask) << s);
}

int msr_read_command(const char* rest) {
    uint64_t index = 0;
    if (!scan_hex(rest, 32, index)) {
        std::printf("ERROR: too few arguments for rdmsr\n");
        return -2;
    }
    hex_index = static_cast<uint32_t>(index);
    print_msr(hex_index, rdmsr(hex_index));
    return 0;
}

int msr_write_command(const char* rest) {
    const char* p = rest;
    uint64_t index = 0;
    int n = 0;
    shift = 0;
    if (scan_hex(p, 32, index)) {
        hex_index = static_cast<uint32_t>(index);
        n = 1;
        if (scan_colon(p) && scan_hex(p, 64, hex_value)) {
            n = 2;
            if (scan_colon(p) && scan_decimal(p, bits)) {
                n = 3;
                if (scan_colon(p) && scan_decimal(p, shift)) n = 4;
            }
        }
    }
    if (n < 2) {
        std::printf("ERROR: too few arguments for wrmsr\n");
        return -2;
    }
    uint64_t value = hex_value;
    if (n >= 3) value = merge_bit_field(rdmsr(hex_index), hex_value, bits, shift);
    print_msr(hex_index, value);
    wrmsr(hex_index, value);
    std::printf("verify:");
    print_msr(hex_index, rdmsr(hex_index));
    return 0;
}
