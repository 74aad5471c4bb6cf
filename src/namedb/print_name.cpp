// The last line of the report: the processor's name from the database, and the
// hidden-leaf line of early Rise processors.
#include <cstdio>

#include "hw/hardware.h"
#include "namedb/namedb.h"
#include "state/quirk_registers.h"
#include "state/registers.h"
#include "state/report_text.h"
#include "state/shown_text.h"
#include "state/text.h"

void print_database_name(vendor_code_t vendor_code, uint32_t cpu_id) {
    const char* name = find_cpu_name(vendor_code, cpu_id);
    report_text out;
    out.text("DB CPU name: ");
    out.text(name != nullptr ? name : "No database entry for this CPU, please e-mail to author.");
    out.character('\n').write();
}

bool has_easter_egg(vendor_code_t vendor_code, uint32_t cpu_id) {
    const uint32_t key = sig_short(cpu_id);
    // Family 5, models 0 to 2: the Rise mP6 parts that answer the hidden leaf.
    return vendor_code == VENDOR_RISE && key >= 0x500 && key <= 0x52F;
}

// Executed whatever the level counts say.
cpuid_regs probe_easter_egg(const hardware& h) { return cpuid(h, RISE_HIDDEN_LEAF); }

void decode_easter_egg(const cpuid_regs& r, char (&brand)[49]) {
    const uint32_t regs[4] = {r.ebx, r.edx, r.ecx, r.eax};
    registers_to_text(regs, 4, brand);
}

void print_easter_egg(const char* brand, bool on_terminal) {
    std::printf("CPUID easter egg: %s\n", shown(brand, on_terminal).s);
}
