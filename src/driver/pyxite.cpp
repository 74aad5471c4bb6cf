// Entry point of the program on whatever machine stands behind the seam.
#include "driver/pyxite.h"

#include <cstdio>
#include <cstdlib>

#include "driver/msr_commands.h"
#include "driver/output_check.h"
#include "driver/report.h"
#include "hw/machine.h"
#include "hw/process_machine.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/escaped_text.h"
#include "state/exit_codes.h"
#include "state/report_text.h"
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

// "/s" takes MSR access away for the report it runs.
int dispatch(const hardware& h, cpu_state_t& s, const char* a, start_pin pin) {
    if (a[0] == '\0') return EXIT_DONE;
    const char c = ascii_lower(a[1]);
    if (c == '?' || c == 'h') {
        print_usage();
        return EXIT_USAGE;
    }
    if (c == 's') {
        s.msr_access = false;
        s.safe_mode = true;
        return run_report(h, s);
    }
    if (has_prefix(a, "rdmsr:")) return msr_read_command(h, a + 6, pin);
    if (has_prefix(a, "wrmsr:")) return msr_write_command(h, a + 6, pin);
    // Such as --help or --version: the banner was all, and the status stays 0.
    std::fprintf(stderr, "%s: '%s' selects nothing; the usage text is -h or '/?'\n", program_name(),
                 escaped_text(a).c_str());
    return EXIT_DONE;
}

// Where the platform allows it, the run describes logical CPU 0. The report does not look
// at the pin's result; an MSR command does.
start_pin pin_to_first_cpu(const hardware& h, const cpu_state_t& s) {
    if (s.platform_kind == 0) return START_NOT_PINNED;
    return pin_to_cpu(h, 0) > 0 ? START_ON_CPU0 : START_PIN_FAILED;
}

// The process's binding of the ring-0 library: static storage, as the exit-time teardown
// must find it.
ring0_library_t process_library;

// The exit-time teardown, registered once the ring-0 start succeeded: it runs when the
// process exits, whatever the status.
void stop_process_library() { stop_ring0_access(hw(), process_library); }

}  // namespace

void print_banner() {
    report_text out;
    out.character('\n').text(TITLE).character('\n');
    out.text("Compiled by " PYXITE_COMPILER " at " __TIME__ ", " __DATE__ "\n");
    out.text("(Win9x/NT/64 compatability)\n").write();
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

int pyxite_main(machine& m, ring0_library_t& lib, void (*teardown_at_exit)(), int argc,
                char** argv) {
    // The run's one record: zero at the start, alive until the run ends, handed to each step
    // that reads or writes it.
    cpu_state_t state = {};
    print_banner();
    if (start_ring0_access(m, lib, state) != 0) return EXIT_RING0_FAILED;
    if (teardown_at_exit != nullptr) std::atexit(teardown_at_exit);
    // What every probe below is handed: the machine and the library just started on it.
    const hardware h{m, lib};
    const start_pin pin = pin_to_first_cpu(h, state);
    m.set_console_title(TITLE);
    if (argc == 2) return dispatch(h, state, argv[1], pin);
    // "pyxite /s -v" is not safe mode: with more than one argument none is looked at.
    if (argc > 2)
        std::fprintf(stderr,
                     "%s: %d arguments: only a single one is looked at, so the full report runs "
                     "(MSRs included); /s works alone\n",
                     program_name(), argc - 1);
    return run_report(h, state);
}

int pyxite_process_main(int argc, char** argv) {
    return pyxite_main(hw(), process_library, stop_process_library, argc, argv);
}
