// The one processor-state record of a run, zero at start.
#pragma once
#include <cstdint>

enum vendor_code_t : uint8_t {
    VENDOR_NONE = 0,
    VENDOR_INTEL = 1,
    VENDOR_AMD = 2,
    VENDOR_CYRIX = 3,
    VENDOR_CENTAUR = 4,
    VENDOR_NSC = 5,
    VENDOR_UMC = 6,
    VENDOR_SIS = 7,
    VENDOR_RISE = 8,
    VENDOR_NEXGEN = 9,
    VENDOR_TRANSMETA = 10,
    VENDOR_VORTEX = 11,
    VENDOR_SHANGHAI = 12,
    VENDOR_HYGON = 13,
    VENDOR_E2K = 14,
};

struct cpu_state_t {
    bool msr_access;
    uint8_t platform_kind;
    uint8_t vendor_code;
    uint32_t std_levels;
    uint32_t ext_levels;
    char vendor_string[13];
    char brand[49];
    uint32_t signature;
    uint32_t cpu_id;
    uint32_t leaf1_ebx;
    uint32_t leaf1_ecx;
    uint32_t leaf1_edx;
    uint32_t core_count;
    uint32_t cache_kb[4];
    uint16_t cache_ways[4];  // 16 bits: a fully associative cache is 256-way
    uint32_t ext_edx;
    uint32_t addr_widths;
    uint32_t leaf7_ebx;
    float bus_mhz;
    float ratio;
};

extern cpu_state_t cpu_state;

// Signature fields of leaf 1 EAX.
inline uint32_t sig_stepping(uint32_t s) { return s & 0xF; }
inline uint32_t sig_model(uint32_t s) { return (s >> 4) & 0xF; }
inline uint32_t sig_family(uint32_t s) { return (s >> 8) & 0xF; }
inline uint32_t sig_type(uint32_t s) { return (s >> 12) & 0x3; }
inline uint32_t sig_ext_model(uint32_t s) { return (s >> 16) & 0xF; }

// Bit n of a register or MSR value.
inline uint32_t bit(uint64_t v, unsigned n) { return static_cast<uint32_t>((v >> n) & 1); }
// Bits hi:lo of a register or MSR value.
inline uint64_t bits(uint64_t v, unsigned hi, unsigned lo) {
    const unsigned width = hi - lo + 1;
    const uint64_t mask = width >= 64 ? ~0ULL : ((1ULL << width) - 1);
    return (v >> lo) & mask;
}

// Leaf 1 EDX feature bits the report sections are gated on.
constexpr unsigned EDX_TSC = 4;
constexpr unsigned EDX_MSR = 5;
constexpr unsigned EDX_HTT = 28;
