// CPUID presence test, vendor classification, raw dump and the vendor, brand and
// signature lines.
#pragma once
#include <cstdint>

bool has_cpuid();
uint8_t classify_vendor(const char vendor[12]);
void probe_identity();

// A leaf exists when the level counts of leaf 0 and 0x80000000 say so.
bool has_std_leaf(uint32_t leaf);
bool has_ext_leaf(uint32_t leaf);
