// The report: its steps in their fixed order, each probing, decoding and printing through
// its section, and the record that carries what a step found to the steps after it.
#pragma once
#include "hw/hardware.h"
#include "state/cpu_state.h"

// The opening lines: level counts, raw dump, vendor, brand and signature. Stores
// std_levels, ext_levels, vendor_string, vendor_code, brand, signature, cpu_id and
// leaf1_ebx/ecx/edx, which every later step reads. stdout_on_terminal: whether the vendor and
// brand lines go to a terminal.
void report_identity(const hardware& h, cpu_state_t& s, bool stdout_on_terminal);
// The whole report after the banner: EXIT_DONE, or EXIT_NO_CPUID.
int run_report(const hardware& h, cpu_state_t& s);
