// CPUID presence test, vendor classification, raw dump and the vendor, brand and
// signature lines.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/cpu_state.h"
#include "state/report_text.h"

// Whether the processor has CPUID: the ID flag of EFLAGS can be flipped.
bool has_cpuid(const hardware& h);
vendor_code_t classify_vendor(const char vendor[12]);

// Leaf 0 and the EAX of leaf 0x80000000, both executed unconditionally.
struct level_leaves {
    cpuid_regs leaf0;
    uint32_t max_ext;
};
struct identity_levels {
    uint32_t std_levels;
    uint32_t ext_levels;  // 0 where leaf 0x80000000 EAX has bit 31 clear
    char vendor_string[13];
    vendor_code_t vendor_code;
};
level_leaves probe_levels(const hardware& h);
identity_levels decode_levels(const level_leaves& l);
// The levels and the vendor in the run's record, where the later steps read them.
void keep_levels(const identity_levels& levels, cpu_state_t& s);
// "CPUID supported (opcode 0FA2h), N levels, M extended levels".
void print_levels(uint32_t std_levels, uint32_t ext_levels);

// The raw dump, one leaf at a time: executed, then its line added to out, before the next.
cpuid_regs probe_dump_leaf(const hardware& h, uint32_t leaf);
void put_std_dump_line(uint32_t index, const cpuid_regs& r, report_text& out);
// index counts from 0x80000000.
void put_ext_dump_line(uint32_t index, const cpuid_regs& r, report_text& out);

// Leaves 0x80000002 to 0x80000004.
struct brand_registers {
    cpuid_regs leaves[3];
};
brand_registers probe_brand(const hardware& h);
// The 48 bytes of text without their leading blanks, NUL at byte 48.
void decode_brand(const brand_registers& b, char (&brand)[49]);
// The vendor line, and the brand line where there is a brand (not nullptr); on a terminal
// (on_terminal) with their control bytes shown as '?'.
void print_vendor_and_brand(const char* vendor_string, const char* brand, bool on_terminal);

cpuid_regs probe_leaf1(const hardware& h);
// The signature without its reserved bits 15:14 and 31:28.
uint32_t decode_cpu_id(uint32_t signature);
// Leaf 1 in the run's record: the signature, its CPU ID and the feature registers.
void keep_leaf1(const cpuid_regs& leaf1, cpu_state_t& s);
// "CPU ID: ... - type: ..., family: ..., model: ..., stepping: ...".
void print_signature_line(uint32_t signature, uint32_t cpu_id, vendor_code_t vendor_code);
