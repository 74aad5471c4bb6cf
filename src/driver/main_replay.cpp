// pyxite-replay MACHINE [ARG...]: the program on a recorded machine.
// pyxite-replay --record [FILE|-]: writes the processor it runs on as a machine file.
// pyxite-replay --rdmsr INDEX[,INDEX...] [FILE]: each MSR on every CPU, grouped by value.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "driver/json_mode.h"
#include "driver/feature_modes.h"
#include "driver/kinds_mode.h"
#include "driver/machine_source.h"
#include "driver/output_check.h"
#include "driver/pyxite.h"
#include "driver/rdmsr_mode.h"
#include "driver/replay_options.h"
#include "hw/live.h"
#include "hw/process_machine.h"
#include "record/record.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "state/escaped_text.h"
#include "state/exit_codes.h"
#include "survey/cpu_list.h"

namespace {

constexpr const char* USAGE =
    "usage: pyxite-replay MACHINE [ARG...]\n"
    "       pyxite-replay --record [FILE|-]\n";

void print_help() {
    std::printf(
        "%s"
        "       pyxite-replay --rdmsr INDEX[,INDEX...] [FILE]\n"
        "       pyxite-replay --msr INDEX[,INDEX...] --record [FILE|-]\n"
        // The CPUs of a machine: its kinds, the run as one of them.
        "       pyxite-replay --kinds [FILE|-]\n"
        "       pyxite-replay --cpu N MACHINE [ARG...]\n"
        "       pyxite-replay --level[=vN] [FILE...]\n"
        "       pyxite-replay --compare A [B]\n"
        "       pyxite-replay --baseline [FILE...]\n"
        // The facts as data.
        "       pyxite-replay [--cpu N] --json [FILE...]\n"
        "       pyxite-replay --help | --version\n"
        "\n"
        "Runs pyxite ARG... on the processor that MACHINE describes: a file, or - for\n"
        "standard input, of at most 256 MiB. MACHINE is one of three forms, told apart by\n"
        "its content:\n"
        "  a machine file          `cpuid -r` output, with optional msr, clock and ring-0\n"
        "                          lines (the notes in machine-format.md)\n"
        "  a register-list dump    CPUID 00000001: 000306A9-02100800-7FBAE3FF-BFEBFBFF\n"
        "  an array dump           basic_cpuid[1]=000306a9 02100800 7fbae3ff bfebfbff\n"
        "or a directory of hwloc-gather-cpuid's per-CPU files (pu0, pu1, ...: CPU N's\n"
        "answers in puN, lines such as 5 4 0 1 0 => 4122 1c0003f 3f 0).\n"
        "The dump forms describe CPUID only: MSR reads return 0 and the time-stamp\n"
        "counter runs at 1000 MHz. An unreadable or malformed MACHINE ends with status 2.\n"
        "Options come before MACHINE; -- ends them (for a MACHINE that begins with -).\n"
        "\n"
        "  --record [FILE|-]       write the processor this runs on as a machine file, to\n"
        "  --record=FILE           FILE or (without one, or with -) standard output; FILE's\n"
        "                          symlinks are followed, its mode, owner and hard links\n"
        "                          kept; --record -- FILE for a FILE that begins with -\n"
        "  --rdmsr INDEX[,INDEX...] [FILE]\n"
        "                          read each MSR INDEX (hexadecimal, optional 0x) on every\n"
        "                          CPU: of the recording FILE, or live on every CPU this\n"
        "                          process may use (root and the msr driver); one line per\n"
        "                          distinct value, such as\n"
        "                            MSR 0x000000E2 CPUs 0,1,3: 0x0000000074008008\n"
        "                            MSR 0x000000E2 CPUs 2: 0x0000000074000008\n"
        "                          status 0 when every CPU was read and they agree, 1 when\n"
        "                          they differ, 4 when a CPU could not be read (named on\n"
        "                          standard error; the others are still read)\n"
        "  --msr INDEX[,INDEX...]  with --record: record these MSRs too, on every CPU\n"
        // The CPUs of a machine.
        "  --kinds [FILE|-]        one line a kind of the machine's CPUs (this machine's\n"
        "                          without FILE): CPUs whose CPUID answers are equal but\n"
        "                          for their own IDs; the CPUs, the core type of a hybrid\n"
        "                          and the leaves in which a kind differs from kind 0\n"
        "  --cpu N, --cpu=N        the run as CPU N sees it: CPU N's answers are CPU 0's,\n"
        "                          so the report, an MSR command and the thermal line\n"
        "                          start there; a leaf its section lacks answers 0\n"
        "  --level[=vN] [FILE...]  the x86-64 level (x86-64-v1 to v4) each FILE meets and\n"
        "                          what the next level lacks, as glibc decides it from\n"
        "                          CPUID (the OS may still hide AVX); with =vN (or\n"
        "                          =x86-64-vN) only the FILEs below vN, status 1 if any\n"
        "  --compare A [B]         the features A has and B lacks (- avx2), then those B\n"
        "                          has and A lacks (+ avx512f), by Linux's names; status 0\n"
        "                          when equal, 1 when they differ, 2 on an error, as cmp\n"
        "  --baseline [FILE...]    the features every FILE has, and the level they share;\n"
        "                          these three read this machine without FILE (or B)\n"
        "  --json [FILE...]        each FILE's figures (this machine's without one) as one\n"
        "                          JSON document a line: what its full report decodes, as\n"
        "                          numbers and strings (json.md, pyxite.schema.json)\n"
        "  --help, -h              print this text\n"
        "  --version, -V           print the version\n",
        USAGE);
}

// Whether the program, given its arguments, runs the report on a processor with CPUID: the
// ring-0 start succeeds and the arguments are none, two or more, or one of the "/s" kind.
bool runs_report(const machine_file& file, int program_args, char** args) {
    const bool ring0_starts = !file.ring0_absent && file.ring0_missing.empty() &&
                              file.ring0_init == 0 && file.ring0_iopl == 0;
    if (!ring0_starts || file.no_cpuid) return false;
    return program_args != 1 || (args[0][0] != '\0' && (args[0][1] | 0x20) == 's');
}

bool has_msr_lines(const machine_file& file) {
    for (const auto& cpu : file.cpus)
        if (!cpu.second.msrs.empty()) return true;
    return false;
}

bool has_leaves(const machine_file& file) {
    for (const auto& cpu : file.cpus)
        if (!cpu.second.leaves.empty()) return true;
    return false;
}

// What the replay lacks, on standard error before the run: figures the report prints that
// are not the machine's.
void note_missing_lines(const char* name, const machine_file& file, int program_args, char** args) {
    if (!runs_report(file, program_args, args)) return;
    if (!has_leaves(file))
        std::fprintf(stderr,
                     "pyxite-replay: %s holds no CPUID leaf: the report describes a processor "
                     "that answers 0 everywhere\n",
                     name);
    // A full report: the arguments are not "/s" alone.
    if (program_args != 1 && !has_msr_lines(file))
        std::fprintf(stderr,
                     "pyxite-replay: %s has no msr lines: every MSR reads 0, so figures that "
                     "come from MSRs, such as the turbo speed, are not the machine's\n",
                     name);
}

// Whether the file holds the CPU of --cpu (-1: none given); otherwise says which it holds.
bool holds_cpu(const machine_file& file, int32_t cpu, const std::string& name) {
    if (cpu < 0) return true;
    const std::vector<uint32_t> held = held_cpus(file);
    if (std::binary_search(held.begin(), held.end(), static_cast<uint32_t>(cpu))) return true;
    std::fprintf(stderr, "pyxite-replay: %s has no CPU %d: it holds CPUs %s\n", name.c_str(), cpu,
                 cpu_list_text(held).c_str());
    return false;
}

// The machine a mode reads: its FILE, or null for this machine when it was given none.
const char* mode_machine(const replay_options& options, int argc, char** argv) {
    return options.first_operand < argc ? argv[options.first_operand] : nullptr;
}

int replay(int argc, char** argv) {
    const replay_options options = parse_replay_options(argc, argv);
    switch (options.command) {
        case replay_command::USAGE_ERROR:
            if (!options.error.empty())
                std::fprintf(stderr, "pyxite-replay: %s\n", options.error.c_str());
            if (options.error.empty() || options.usage_after_error) std::fputs(USAGE, stderr);
            return EXIT_BAD_MACHINE;
        case replay_command::HELP:
            print_help();
            return EXIT_DONE;
        case replay_command::VERSION:
            std::printf("pyxite-replay %s\n", PYXITE_VERSION);
            return EXIT_DONE;
        case replay_command::RECORD:
            return record_live_machine(options.record_path, options.msrs);
        case replay_command::KINDS:
            return run_kinds_mode(mode_machine(options, argc, argv));
        case replay_command::RDMSR:
            return run_rdmsr_mode(options.msrs, mode_machine(options, argc, argv));
        case replay_command::LEVEL:
            return run_level_mode(argc, argv, options);
        case replay_command::COMPARE:
            return run_compare_mode(argc, argv, options);
        case replay_command::BASELINE:
            return run_baseline_mode(argc, argv, options);
        case replay_command::JSON:
            return run_json_mode(argc, argv, options);
        case replay_command::MACHINE:
            break;
    }
    // Arguments from MACHINE on, as if MACHINE were the program's name.
    argc -= options.first_operand;
    argv += options.first_operand;
    // A closed standard input is held on the null device, which would read as an empty
    // processor.
    if (std::strcmp(argv[0], "-") == 0 && standard_input_was_closed()) {
        std::fprintf(stderr, "pyxite-replay: -: standard input is closed\n");
        return EXIT_BAD_MACHINE;
    }
    machine_file file;
    machine_file_error error;
    // The file's name as messages show it: a name cannot break their line or reach the
    // terminal as a control sequence, and an empty one shows as ''.
    const std::string name = shown_name(argv[0]);
    if (!read_machine_file(argv[0], file, error)) {
        std::fprintf(stderr, "pyxite-replay: %s: %s\n", fault_place(argv[0], error).c_str(),
                     error.reason.c_str());
        return EXIT_BAD_MACHINE;
    }
    print_reader_notes(argv[0], file);
    if (!holds_cpu(file, options.cpu, name)) return EXIT_BAD_MACHINE;
    note_missing_lines(name.c_str(), file, argc - 1, argv + 1);
    const bool tsc_mhz_given = file.tsc_mhz_given;
    // Static, so that it outlives the exit-time teardown of the ring-0 library. The run as
    // CPU 0 is the run without --cpu.
    static recorded_machine machine(std::move(file),
                                    static_cast<uint32_t>(options.cpu < 0 ? 0 : options.cpu));
    use_machine(machine);
    // The machine file takes the place of the program name.
    const int status = pyxite_process_main(argc, argv);
    // The measured speed line came from the counter's default rate.
    if (!tsc_mhz_given && machine.counter_read())
        std::fprintf(stderr,
                     "pyxite-replay: %s has no tsc-mhz line: the measured speed is the default "
                     "1000 MHz, not the machine's\n",
                     name.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before the machine file, the recording or a device is opened.
    if (!guard_standard_streams()) return EXIT_WRITE_ERROR;
    check_output_at_exit("pyxite-replay");
    return replay(argc, argv);
}
