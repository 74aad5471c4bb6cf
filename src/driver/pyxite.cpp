// Entry point of the program on whatever machine stands behind the seam.
#include "driver/pyxite.h"

#include <cstdio>

#include "clocks/power.h"
#include "clocks/speed.h"
#include "clocks/thermal.h"
#include "driver/msr_commands.h"
#include "driver/output_check.h"
#include "hw/machine.h"
#include "ident/features.h"
#include "ident/identity.h"
#include "namedb/namedb.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/text.h"
#include "topology/caches.h"
#include "topology/cores.h"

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
        return run_report();
    }
    if (has_prefix(a, "rdmsr:")) return msr_read_command(a + 6, pin);
    if (has_prefix(a, "wrmsr:")) return msr_write_command(a + 6, pin);
    // Such as --help or --version: the banner was all, and the status stays 0.
    std::fprintf(stderr, "%s: '%s' selects nothing; the usage text is -h or '/?'\n",
                 program_name(), a);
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

// The report, in the order it runs: what each step prints, on which line, and what it stores
// in cpu_state for the steps after it.
//   probe_identity        "CPUID supported (opcode 0FA2h), " and the level counts, the raw
//                         dump, the vendor, brand ("CPU name") and "CPU ID" lines. Stores
//                         std_levels, ext_levels, vendor_string, vendor_code, brand,
//                         signature, cpu_id and leaf1_ebx/ecx/edx, which all later steps read.
//   print_core_counts     "CPU cores: N" or "N/T", opening the cores line. Stores core_count
//                         (the thermal and power lines' core total).
//   print_speed_fragment  ", turbo speed: ..." or ", nominal speed: ..." on the cores line,
//                         only where MSR reads are allowed. Stores max_ratio and bus_mhz.
//   probe_caches          nothing, but for the leaf 2 warning that splits the cores line.
//                         Stores cache_kb and cache_ways.
//   print_l1_fragment     "; L1 cache = ..." and the end of the cores line.
//   print_measured_speed  "TSC measured CPU core speed: ...; ", or "CPU " in safe mode or
//                         without a counter, opening the next line. Reads bus_mhz; stores
//                         current_ratio.
//   print_l2_fragment     "L2 cache = ..." and the end of that line.
//   print_feature_report  "Brand ID = ..., " or the L3 fragment (cache_kb[3]), opening the
//                         first feature line; the feature lines; the APIC ID line. Stores
//                         ext_edx, addr_widths and leaf7_ebx.
//   print_thermal_report  "DTS Tjmax = ..., core(s): ..." (MSR reads allowed). Stores
//                         platform_code; where platform_kind allows pinning, pins the process
//                         to each core in turn and leaves it on the last one, where the
//                         remaining steps run (otherwise they run where the driver pinned it).
//   print_power_report    the Intel power line or lines (MSR reads allowed, Intel only).
//   print_database_name   "DB CPU name: ...", and on early Rise parts the hidden-leaf line,
//                         whose text replaces brand.
int run_report() {
    if (!has_cpuid()) {
        std::printf("CPUID instruction not supported :(\n");
        return -3;
    }
    probe_identity();
    print_core_counts();
    print_speed_fragment();
    probe_caches();
    print_l1_fragment();
    print_measured_speed();
    print_l2_fragment();
    print_feature_report();
    if (msr_reads_allowed()) {
        print_thermal_report(static_cast<int32_t>(cpu_state.core_count));
        if (cpu_state.vendor_code == VENDOR_INTEL)
            print_power_report(static_cast<int32_t>(cpu_state.core_count));
    }
    print_database_name();
    return 0;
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
    return run_report();
}
