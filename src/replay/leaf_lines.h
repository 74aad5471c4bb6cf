// The fast paths of the machine-file reader: the common leaf line read in place, without
// cutting it into tokens. Each says false for any other spelling, and the general reader
// then decides. Inline, the fixed-place reader always: it runs once for nearly every line of
// a dump, within the hot path of the line feed.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hw/machine.h"
#include "replay/hex_pairs.h"
#include "replay/statement_text.h"
#include "state/hex_digit.h"

namespace machine_text {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline const char* skip_blanks(const char* p, const char* e) {
    while (p < e && is_blank(*p)) ++p;
    return p;
}

// A number as the common leaf and msr lines write it: "0x" and 1 to 16 hexadecimal digits,
// or 1 to 19 decimal digits, at most max. False for any other spelling: the general reader
// decides.
inline bool quick_number(const char*& p, const char* e, uint64_t max, uint64_t& out) {
    const char* q = p;
    uint64_t v = 0;
    unsigned d = 0;
    if (e - q > 2 && q[0] == '0' && (q[1] | 0x20) == 'x' && digit_value(q[2]) < 16) {
        q += 2;
        const char* const first = q;
        for (; e - q >= 2 && (d = hex2(q)) < 0x100; q += 2) v = v << 8 | d;
        if (q < e && (d = digit_value(*q)) < 16) {
            v = v << 4 | d;
            ++q;
        }
        if (q - first > 16) return false;
    } else {
        const char* const first = q;
        while (q < e && (d = digit_value(*q)) < 10) {
            v = v * 10 + d;
            ++q;
        }
        if (q == first || q - first > 19) return false;
    }
    if (v > max) return false;
    out = v;
    p = q;
    return true;
}

// A number of 32 bits, as quick_number reads it.
inline bool quick_number32(const char*& p, const char* e, uint32_t& out) {
    uint64_t v = 0;
    if (!quick_number(p, e, 0xFFFFFFFF, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// The leaf line exactly as `cpuid -r` prints it, read at fixed places:
//   0x00000001 0x00: eax=0x000306a9 ebx=0x02100800 ecx=0x7fbae3ff edx=0xbfebfbff
[[gnu::always_inline]] inline bool printed_leaf_line(const char* p, const char* e, uint32_t& leaf,
                                                     uint32_t& sub, cpuid_regs& regs) {
    if (e - p < 76) return false;
    if (std::memcmp(p, "0x", 2) != 0 || std::memcmp(p + 10, " 0x", 3) != 0 ||
        std::memcmp(p + 15, ": eax=0x", 8) != 0 || std::memcmp(p + 31, " ebx=0x", 7) != 0 ||
        std::memcmp(p + 46, " ecx=0x", 7) != 0 || std::memcmp(p + 61, " edx=0x", 7) != 0)
        return false;
    sub = hex2(p + 13);
    if (sub > 0xFF) return false;
    if (!hex8(p + 2, leaf) || !hex8(p + 23, regs.eax) || !hex8(p + 38, regs.ebx) ||
        !hex8(p + 53, regs.ecx) || !hex8(p + 68, regs.edx))
        return false;
    for (p += 76; p < e && *p != '#'; ++p)
        if (!is_space(*p)) return false;
    return true;
}

// The leaf line in other spacings and spellings, "LEAF SUB: eax=A ebx=B ecx=C edx=D" with
// blanks or tabs between its parts and an optional comment, read without splitting it into
// tokens. False for anything else, also for a line the general reader would accept.
inline bool quick_leaf_line(std::string_view line, uint32_t& leaf, uint32_t& sub,
                            cpuid_regs& regs) {
    const char* p = line.data();
    const char* const e = p + line.size();
    p = skip_blanks(p, e);
    if (!quick_number32(p, e, leaf) || p == e || !is_blank(*p)) return false;
    p = skip_blanks(p, e);
    if (!quick_number32(p, e, sub) || p == e || *p != ':') return false;
    ++p;
    uint32_t v[4];
    static constexpr char names[4] = {'a', 'b', 'c', 'd'};
    for (int r = 0; r < 4; ++r) {
        if (p == e || !is_blank(*p)) return false;
        p = skip_blanks(p, e);
        if (e - p < 4 || p[0] != 'e' || p[1] != names[r] || p[2] != 'x') return false;
        p = skip_blanks(p + 3, e);
        if (p == e || *p != '=') return false;
        p = skip_blanks(p + 1, e);
        if (!quick_number32(p, e, v[r])) return false;
    }
    for (; p < e && *p != '#'; ++p)
        if (!is_space(*p)) return false;
    regs = {v[0], v[1], v[2], v[3]};
    return true;
}

// The msr line with one value, "msr INDEX = VALUE" with blanks or tabs between its parts and
// an optional comment, read without splitting it into tokens. False for anything else (a
// list of values too): the general reader decides.
inline bool quick_msr_line(std::string_view line, uint32_t& index, uint64_t& value) {
    const char* p = line.data();
    const char* const e = p + line.size();
    p = skip_blanks(p, e);
    if (e - p < 4 || std::memcmp(p, "msr", 3) != 0 || !is_blank(p[3])) return false;
    p = skip_blanks(p + 3, e);
    uint32_t i = 0;
    if (!quick_number32(p, e, i)) return false;
    p = skip_blanks(p, e);
    if (p == e || *p != '=') return false;
    p = skip_blanks(p + 1, e);
    if (!quick_number(p, e, UINT64_MAX, value)) return false;
    for (; p < e && *p != '#'; ++p)
        if (!is_space(*p)) return false;
    index = i;
    return true;
}

}  // namespace machine_text
