// Descriptive processor names by vendor and CPUID signature.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/cpu_state.h"

// The name of the processor, or nullptr when its table has no entry for the key.
const char* find_cpu_name(vendor_code_t vendor_code, uint32_t cpu_id);
// "DB CPU name: ..." with the name or the fall-back text.
void print_database_name(vendor_code_t vendor_code, uint32_t cpu_id);

// Early Rise parts (short signature 0x500 to 0x52F) answer a hidden leaf with a text.
bool has_easter_egg(vendor_code_t vendor_code, uint32_t cpu_id);
cpuid_regs probe_easter_egg(const hardware& h);
// The text of its registers (EBX, EDX, ECX, EAX) replaces the first 16 bytes of the brand;
// the rest of the brand stays.
void decode_easter_egg(const cpuid_regs& r, char (&brand)[49]);
void print_easter_egg(const char* brand, bool on_terminal);
