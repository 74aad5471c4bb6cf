// Brand index or L3 prefix, the eleven feature lines and the APIC ID mask.
#pragma once
#include <cstdint>
#include <string>

uint32_t id_field_width(uint32_t n);
void print_feature_report();

// Name of a leaf-1 brand index (1..255; 0 means no brand index).
const char* brand_index_name(uint32_t index);
// Letters of the 8-bit initial APIC ID, most significant first: P package, C core,
// L logical processor; m logical processors per package (leaf 1), k core IDs.
std::string apic_id_mask(uint32_t m, uint32_t k);
