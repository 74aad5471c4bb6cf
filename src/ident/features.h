// Brand index or L3 prefix, the eleven feature lines and the APIC ID mask.
#pragma once
#include <cstdint>

uint32_t id_field_width(uint32_t n);
void print_feature_report();
