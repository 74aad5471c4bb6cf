// The last line of the report: the processor's name from the database, and the
// hidden-leaf line of early Rise processors.
#include <cstdio>

#include "hw/machine.h"
#include "namedb/namedb.h"
#include "state/cpu_state.h"
#include "state/quirk_registers.h"
#include "state/registers.h"
#include "state/shown_text.h"
#include "state/text.h"

namespace {

void print_easter_egg() {
    const cpuid_regs r = hw().cpuid(RISE_HIDDEN_LEAF, 0, 0, 0);
    const uint32_t regs[4] = {r.ebx, r.edx, r.ecx, r.eax};
    registers_to_text(regs, 4, cpu_state.brand);
    std::printf("CPUID easter egg: %s\n", shown(cpu_state.brand, hw().stdout_is_terminal()).s);
}

}  // namespace

void print_database_name() {
    std::printf("DB CPU name: ");
    const char* name = find_cpu_name(cpu_state.vendor_code, cpu_state.cpu_id);
    std::printf("%s\n", name != nullptr
                            ? name
                            : "No database entry for this CPU, please e-mail to author.");
    const uint32_t key = sig_short(cpu_state.cpu_id);
    // Family 5, models 0 to 2: the Rise mP6 parts that answer the hidden leaf.
    if (cpu_state.vendor_code == VENDOR_RISE && key >= 0x500 && key <= 0x52F) print_easter_egg();
}
