// Entry point of the program on whatever machine stands behind the seam.
#include "driver/pyxite.h"

#include <cstdio>

#include "driver/msr_commands.h"
#include "driver/report.h"
#include "hw/machine.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/text.h"

namespace {

constexpr const char* TITLE = "Pyxite 2.24";

#define PYXITE_STR2(x) #x
#define PYXITE_STR(x) PYXITE_STR2(x)
#if defined(__clang__)
#define PYXITE_COMPILER "Clang " __clang_version__
#elif defined(__GNUC__)
#define PYXITE_COMPILER \
    "GCC " PYXITE_STR(__GNUC__) "." PYXITE_STR(__GNUC_MINOR__) "." PYXITE_STR(__GNUC_PATCHLEVEL__)
#else
#define PYXITE_COMPILER "an unknown compiler"
#endif

// Whether a begins with the lower-case prefix, ignoring letter case.
bool has_prefix(const char* a, const char* prefix) {
    for (; *prefix != '\0'; ++a, ++prefix)
        if (ascii_lower(*a) != *prefix) return false;
    return true;
}

int dispatch(const char* a, start_pin pin) {
    if (a[0] == '\0') return 0;
    const char c = ascii_lower(a[1]);
    if (c == '?' || c == 'h') {
        print_usage();
        return 1;
    }
    if (c == 's') {
        cpu_state.msr_access = false;
        cpu_state.safe_mode = true;
        return run_report(cpu_state);
    }
    if (has_prefix(a, "rdmsr:")) return msr_read_command(a + 6, pin);
    if (has_prefix(a, "wrmsr:")) return msr_write_command(a + 6, pin);
    return 0;
}

}  // namespace

void print_banner() {
    std::printf("\n%s\n", TITLE);
    std::printf("Compiled by " PYXITE_COMPILER " at %s, %s\n", __TIME__, __DATE__);
    std::printf("(%s compatability)\n", "Win9x/NT/64");
}

void print_usage() {
    std::printf(
        "\nSyntax: PYXITE [rdmsr|wrmsr]:<hex_index>:[hex_value]:[bits]:[shift]\n"
        "This allows you to modify CPU MSR registers. It may not work on some platforms\n"
        "due to OS protection (RDMSR/WRMSR are ring 0 privileged).\n"
        "Example: PYXITE rdmsr:10 reads MSR[10h], Time Stamp Counter on Pentium+ CPU\n"
        "         PYXITE wrmsr:1A0:1:1:16 write 1 to bit 16 of MSR[1A0h], EIST on C2D CPU\n"
        "/s - Safe Mode without MSR manipulation\n"
        "Without any parameters CPUID info will be displayed.\n");
}

int pyxite_main(int argc, char** argv) {
    reset_cpu_state();
    print_banner();
    if (start_ring0_access() != 0) return -1;
    // The report does not look at the pin's result; an MSR command does.
    start_pin pin = START_NOT_PINNED;
    if (cpu_state.platform_kind != 0) pin = pin_to_cpu(0) != 0 ? START_ON_CPU0 : START_PIN_FAILED;
    hw().set_console_title(TITLE);
    cpu_state.safe_mode = false;
    if (argc == 2) return dispatch(argv[1], pin);
    return run_report(cpu_state);
}
