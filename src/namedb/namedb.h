// Descriptive processor names by vendor and CPUID signature.
#pragma once
#include <cstdint>

// The name of the processor, or nullptr when its table has no entry for the key.
const char* find_cpu_name(uint8_t vendor_code, uint32_t cpu_id);
void print_database_name();
