// Cache sizes and associativity of levels 1 to 3, and the report's cache fragments.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/cpu_state.h"
#include "state/report_text.h"

struct cache_descriptor {
    uint8_t level;  // 0 when the byte names no level-1 to level-3 cache
    uint32_t kb;
    uint16_t ways;
};

cache_descriptor decode_cache_descriptor(uint8_t descriptor);

// Size in kB and associativity of the levels 1 to 3; level 0 takes what names no level.
struct cache_levels {
    uint32_t kb[4];
    uint16_t ways[4];  // 16 bits: a fully associative cache is 256-way
};

// The decoders of the four methods: each adds what its registers describe.
// AMD and Centaur: leaf 0x80000005 (L1), and leaf 0x80000006 (L2, L3) where it exists.
void decode_extended_l1(const cpuid_regs& leaf, cache_levels& c);
void decode_extended_l2_l3(const cpuid_regs& leaf, cache_levels& c);
// Intel with leaf 4: one subleaf; false when it ends the list of caches.
bool decode_leaf4_cache(const cpuid_regs& subleaf, cache_levels& c);
// Intel without leaf 4, and every other vendor: the first answer of leaf 2.
void decode_leaf2(const cpuid_regs& leaf, cache_levels& c);
// Intel without leaf 2: the P5 family, by CPU ID.
void decode_pentium_caches(uint32_t cpu_id, cache_levels& c);

// What the probe found: the figures, and the count byte of leaf 2 where it was executed.
struct cache_probe {
    cache_levels levels;
    uint32_t leaf2_count;
};

// Chooses the method by vendor and leaves and executes the leaves it needs, decoding each
// as it goes (a leaf 4 subleaf ends the walk). cpu_id picks the P5 rule.
cache_probe probe_caches(const hardware& h, vendor_code_t vendor_code, uint32_t cpu_id,
                         const leaf_levels& levels);
// The warning that splits the cores line when leaf 2 asks to be executed more than once.
void print_leaf2_warning(uint32_t leaf2_count);
void print_l1_fragment(uint32_t kb, uint16_t ways);
void print_l2_fragment(uint32_t kb, uint16_t ways);
void print_l3_fragment(uint32_t kb, uint16_t ways);
// The same fragment, added to a text being built.
void put_l3_fragment(uint32_t kb, uint16_t ways, report_text& out);
