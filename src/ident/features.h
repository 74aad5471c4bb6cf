// Brand index or L3 prefix, the eleven feature lines and the APIC ID mask.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hw/hardware.h"
#include "ident/feature_names.h"
#include "state/cpu_state.h"

// What the probe executed: leaf 0x80000001 EDX, leaf 0x80000008 EAX and leaf 7 EBX where they
// exist (leaf 7 on AVX processors only), and the core IDs of a multi-threading package.
struct feature_leaves {
    bool has_ext_feature_leaf;  // leaf 0x80000001 exists
    bool has_address_leaf;      // leaf 0x80000008 exists
    uint32_t ext_edx;
    uint32_t addr_widths;
    uint32_t leaf7_ebx;
    uint32_t core_ids;  // count_cores(COUNT_CORE_IDS)
};

// The figures of the prefix, the eleven lines and the APIC ID mask.
struct feature_facts {
    // The registers the flags come from.
    uint32_t leaf1_ebx, leaf1_ecx, leaf1_edx;
    uint32_t ext_edx;  // leaf 0x80000001 EDX, or leaf 1 EDX without extended leaves
    uint32_t addr_widths;
    uint32_t leaf7_ebx;
    uint32_t brand_index;  // 0: the L3 figures instead, where there is an L3 cache
    uint32_t l3_kb;
    uint16_t l3_ways;
    bool has_address_widths;
    uint32_t physical_bits, linear_bits;
    uint32_t clflush_size;
    uint32_t apic_id;
    bool multi_threading;
    uint32_t logical_per_package;
    uint32_t core_ids;
};

// Leaf 1 ECX (AVX) and the level counts gate the leaves; leaf 1 EDX (multi-threading) and the
// vendor, the count of core IDs.
feature_leaves probe_features(const hardware& h, vendor_code_t vendor_code, uint32_t leaf1_ecx,
                              uint32_t leaf1_edx, const leaf_levels& levels);
feature_facts decode_features(uint32_t leaf1_ebx, uint32_t leaf1_ecx, uint32_t leaf1_edx,
                              const feature_leaves& l, uint32_t l3_kb, uint16_t l3_ways);
// The flags the eleven lines show as 1, in the lines' order, each as the bit of the feature
// register the line reads it from. EM64T, XD bit and 1GB pages are leaf 0x80000001 EDX's bits,
// also where the lines take them from leaf 1 EDX for want of that leaf.
std::vector<feature_bit> feature_flags_set(const feature_facts& f);

// "Brand ID = ..., " or the L3 fragment, the eleven lines and the APIC ID line's end.
void print_feature_report(const feature_facts& f);

uint32_t id_field_width(uint32_t n);

// Name of a leaf-1 brand index (1..255; 0 means no brand index).
const char* brand_index_name(uint32_t index);
// Letters of the 8-bit initial APIC ID, most significant first: P package, C core,
// L logical processor; m logical processors per package (leaf 1), k core IDs.
std::string apic_id_mask(uint32_t m, uint32_t k);
