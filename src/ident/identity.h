// CPUID presence test, vendor classification, raw dump and the vendor, brand and
// signature lines.
#pragma once
#include <cstdint>

bool has_cpuid();
uint8_t classify_vendor(const char vendor[12]);
void probe_identity();
