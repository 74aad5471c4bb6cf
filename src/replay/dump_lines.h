// The fast paths of the dump readers: the common register line of each form read at fixed
// places, without cutting it into words. Each says false for any other spelling, and the
// general reader (dump_forms.cpp) then decides. Inline: they run once for nearly every line
// of a dump, within the hot path of the line feed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hw/machine.h"
#include "replay/hex_pairs.h"
#include "state/hex_digit.h"

namespace dump_text {

// clang-format off
struct array_name {
    std::string_view name;
    uint32_t leaf;    // element i is (leaf + i, 0), or (leaf, i) when by_subleaf
    bool by_subleaf;
};
inline constexpr array_name arrays[] = {
    {"basic_cpuid",     0x00000000, false},
    {"ext_cpuid",       0x80000000, false},
    {"intel_fn4",       0x00000004, true },  // deterministic cache parameters
    {"intel_fn11",      0x0000000B, true },  // extended topology
    {"intel_fn12h",     0x00000012, true },  // SGX capabilities
    {"intel_fn14h",     0x00000014, true },  // processor trace
    {"amd_fn8000001dh", 0x8000001D, true },  // cache topology
    {"amd_fn80000026h", 0x80000026, true },  // extended CPU topology
};
// clang-format on

inline bool blank(char c) { return c == ' ' || c == '\t'; }

// "CPUID LLLLLLLL: EAX-EBX-ECX-EDX", each part at its place, then the end, or blanks and a
// "[SL nn]" tag or a comment; `end` after the registers or the tag. [p, e) is a line that
// ends in no blank, or, `uncut`, the rest of the input from the line on.
[[gnu::always_inline]] inline bool quick_list_line(const char* p, const char* e, bool uncut,
                                                   uint32_t& leaf, uint32_t& subleaf, bool& tagged,
                                                   cpuid_regs& regs, const char*& end) {
    if (e - p < 51 || std::memcmp(p, "CPUID ", 6) != 0 || std::memcmp(p + 14, ": ", 2) != 0 ||
        p[24] != '-' || p[33] != '-' || p[42] != '-')
        return false;
    if (!hex8(p + 6, leaf) || !hex8(p + 16, regs.eax) || !hex8(p + 25, regs.ebx) ||
        !hex8(p + 34, regs.ecx) || !hex8(p + 43, regs.edx))
        return false;
    p += 51;
    // " [SL nn]" as the writers put it, compared at once but for its digits.
    constexpr uint64_t TAG = 0x5D0000204C535B20;  // ' ', '[', 'S', 'L', ' ', -, -, ']'
    constexpr uint64_t TAG_MASK = 0xFF0000FFFFFFFFFF;
    uint64_t tag_bytes = 0;
    if (e - p >= 8) std::memcpy(&tag_bytes, p, 8);
    if ((tag_bytes & TAG_MASK) == TAG && hex2(p + 5) < 0x100) {
        subleaf = hex2(p + 5);
        tagged = true;
        end = p + 8;
        return true;
    }
    end = p;
    tagged = false;
    if (p == e || (uncut && (*p == '\n' || *p == '\r'))) return true;
    if (!blank(*p)) return false;
    while (p < e && blank(*p)) ++p;
    if (e - p < 3 || p[0] != '[' || p[1] != 'S' || p[2] != 'L') return true;  // a comment
    // "[SL nn]" as the writers put it, else any number of blanks and digits.
    if (e - p >= 7 && p[3] == ' ' && p[6] == ']' && hex2(p + 4) < 0x100) {
        subleaf = hex2(p + 4);
        tagged = true;
        end = p + 7;
        return true;
    }
    for (p += 3; p < e && blank(*p);) ++p;
    const char* const digits = p;
    uint32_t tag = 0;
    for (unsigned digit = 0; p < e && (digit = digit_value(*p)) < 16; ++p) tag = tag << 4 | digit;
    if (p == digits || p - digits > 8 || p == e || *p != ']') return false;
    subleaf = tag;
    tagged = true;
    end = p + 1;
    return true;
}

// Whether the eight bytes at p are those at q.
inline bool same8(const char* p, const char* q) {
    uint64_t a = 0;
    uint64_t b = 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, q, 8);
    return a == b;
}

// The array whose name and '[' begin the line at p, of 47 bytes at least; nullptr for
// none. Every name is 8 to 16 bytes long: two loads of 8 bytes compare it.
[[gnu::always_inline]] inline const array_name* array_at(const char* p) {
    for (const array_name& a : arrays) {
        const size_t n = a.name.size();
        if (p[0] == a.name[0] && p[n] == '[' && same8(p, a.name.data()) &&
            same8(p + n - 8, a.name.data() + n - 8))
            return &a;
    }
    return nullptr;
}

// "NAME[i]=EAX EBX ECX EDX" of a known NAME, i of 1 or 2 decimal digits as the writer's
// indexes are, each register 8 hexadecimal digits and one blank between them; `end` after EDX.
// [p, e) is a line that ends in no blank, or, `uncut`, the rest of the input from the line on.
[[gnu::always_inline]] inline bool quick_array_line(const char* p, const char* e, bool uncut,
                                                    uint32_t& leaf, uint32_t& subleaf,
                                                    cpuid_regs& regs, const char*& end) {
    constexpr ptrdiff_t SHORTEST = 9 + 3 + 35;  // "ext_cpuid[0]=" and the registers
    if (e - p < SHORTEST) return false;
    const array_name* array = array_at(p);
    if (array == nullptr) return false;
    const char* q = p + array->name.size() + 1;  // the line holds 35 bytes more
    uint32_t i = digit_value(q[0]);
    if (i >= 10) return false;
    const unsigned second = digit_value(q[1]);
    if (second < 10) {
        i = i * 10 + second;
        ++q;
    }
    if (q[1] != ']' || q[2] != '=') return false;
    q += 3;
    if ((uncut ? e - q < 35 : e - q != 35) || q[8] != ' ' || q[17] != ' ' || q[26] != ' ')
        return false;
    if (!hex8(q, regs.eax) || !hex8(q + 9, regs.ebx) || !hex8(q + 18, regs.ecx) ||
        !hex8(q + 27, regs.edx))
        return false;
    leaf = array->by_subleaf ? array->leaf : array->leaf + i;
    subleaf = array->by_subleaf ? i : 0;
    end = q + 35;
    return true;
}

}  // namespace dump_text
