// The one processor-state record of a run, zero at start: pyxite_main owns it and hands it
// to each step that reads or writes it. Also the rule by which its level counts say whether
// a leaf exists.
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
    // The low byte of the ring-0 library's platform code (detect_nt_platform), kept at the
    // start: it decides whether the process is pinned and which path the Cyrix port accesses
    // take. The thermal report asks the library again for the whole value, which decides how
    // many cores it reads (0: one, and the process stays where it is), and keeps it to itself.
    uint8_t platform_kind;
    vendor_code_t vendor_code;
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
    // What the feature step read of leaves 0x80000001 (EDX), 0x80000008 (EAX) and 7 (EBX),
    // kept with the rest of the processor's description; nothing after that step reads them.
    uint32_t ext_edx;
    uint32_t addr_widths;
    uint32_t leaf7_ebx;
    float bus_mhz;  // the nominal speed's bus clock, which the measured speed divides by
    // The core ratio: core_ratio(RATIO_MAX) for the nominal or turbo speed, then
    // core_ratio(RATIO_CURRENT) for the measured speed's multiplier (0 where the measurement or
    // the MSR reads did not happen). Each speed step takes its own from its probe; nothing
    // reads the field.
    float ratio;
    // Set by the "/s" argument: the report without MSR reads, port access or clock measurement.
    bool safe_mode;
};

// The level counts of leaf 0 and 0x80000000, as the probes take them.
struct leaf_levels {
    uint32_t std_levels;
    uint32_t ext_levels;
};
inline leaf_levels levels_of(const cpu_state_t& s) { return {s.std_levels, s.ext_levels}; }

// A leaf exists when the level counts of leaf 0 and 0x80000000 say so.
bool has_std_leaf(const leaf_levels& l, uint32_t leaf);
bool has_ext_leaf(const leaf_levels& l, uint32_t leaf);
inline bool has_std_leaf(const cpu_state_t& s, uint32_t leaf) {
    return has_std_leaf(levels_of(s), leaf);
}
inline bool has_ext_leaf(const cpu_state_t& s, uint32_t leaf) {
    return has_ext_leaf(levels_of(s), leaf);
}
// The report reads MSRs only when the processor has them (leaf 1 EDX bit 5) and the ring-0
// start gave access ("/s" takes it away).
bool msr_reads_allowed(const cpu_state_t& s);
