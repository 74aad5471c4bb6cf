// pyxite-replay MACHINE [ARG...]: the program on a recorded machine.
// pyxite-replay --record [FILE|-]: writes the processor it runs on as a machine file.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "driver/output_check.h"
#include "driver/pyxite.h"
#include "hw/live.h"
#include "record/record.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "state/escaped_text.h"
#include "state/exit_codes.h"

namespace {

enum class replay_command { MACHINE, RECORD, HELP, VERSION, USAGE_ERROR };

// What the command line asks for. Options are recognised only before MACHINE; the arguments
// after it are the program's own.
struct replay_options {
    replay_command command = replay_command::USAGE_ERROR;
    const char* record_path = nullptr;  // --record FILE; null: standard output
    int machine_index = 1;              // where MACHINE is in argv
    std::string error;                  // why the command line is refused; "" for the usage
    bool usage_after_error = false;     // the usage text follows the error
};

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool names_a_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

replay_options refused(const std::string& error, bool usage_after = false) {
    replay_options o;
    o.error = error;
    o.usage_after_error = usage_after;
    return o;
}

// --record [FILE|-], --record=FILE, --record -- FILE.
replay_options record_options(int argc, char** argv) {
    const char* first = argv[1];
    const char* file = nullptr;
    bool after_end_of_options = false;
    int next = 2;
    if (first[std::strlen("--record")] == '=') {
        file = first + std::strlen("--record=");
    } else {
        if (next < argc && std::strcmp(argv[next], "--") == 0) {
            after_end_of_options = true;
            ++next;
        }
        if (next < argc) file = argv[next++];
    }
    if (next < argc) return refused("too many arguments: " + escaped_text(argv[next]), true);
    replay_options o;
    o.command = replay_command::RECORD;
    if (file == nullptr || std::strcmp(file, "-") == 0) return o;  // standard output
    if (*file == '\0') return refused("--record: empty file name");
    // --record -h, --record --help: an option where a file was meant.
    if (*file == '-' && !after_end_of_options)
        return refused("--record " + escaped_text(file) + ": that is an option; use ./" +
                       escaped_text(file) + " for a file of that name");
    o.record_path = file;
    return o;
}

replay_options options_of(int argc, char** argv) {
    if (argc < 2) return replay_options();
    const char* first = argv[1];
    replay_options o;
    if (std::strcmp(first, "--") == 0) {
        if (argc < 3) return replay_options();
        o.command = replay_command::MACHINE;
        o.machine_index = 2;
        return o;
    }
    if (std::strcmp(first, "--record") == 0 || starts_with(first, "--record="))
        return record_options(argc, argv);
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        o.command = replay_command::HELP;
        return o;
    }
    if (std::strcmp(first, "--version") == 0 || std::strcmp(first, "-V") == 0) {
        o.command = replay_command::VERSION;
        return o;
    }
    // A MACHINE that begins with - (but for - itself) is an option unless such a file exists.
    if (first[0] == '-' && first[1] != '\0' && !names_a_file(first))
        return refused("unknown option '" + escaped_text(first) +
                       "' (pyxite-replay --help lists them)");
    o.command = replay_command::MACHINE;
    return o;
}

constexpr const char* USAGE =
    "usage: pyxite-replay MACHINE [ARG...]\n"
    "       pyxite-replay --record [FILE|-]\n";

void print_help() {
    std::printf(
        "%s"
        "       pyxite-replay --help | --version\n"
        "\n"
        "Runs pyxite ARG... on the processor that MACHINE describes: a file, or - for\n"
        "standard input, of at most 256 MiB. MACHINE is one of three forms, told apart by\n"
        "its content:\n"
        "  a machine file          `cpuid -r` output, with optional msr, clock and ring-0\n"
        "                          lines (the notes in machine-format.md)\n"
        "  a register-list dump    CPUID 00000001: 000306A9-02100800-7FBAE3FF-BFEBFBFF\n"
        "  an array dump           basic_cpuid[1]=000306a9 02100800 7fbae3ff bfebfbff\n"
        "The two dump forms describe CPUID only: MSR reads return 0 and the time-stamp\n"
        "counter runs at 1000 MHz. An unreadable or malformed MACHINE ends with status 2.\n"
        "Options come before MACHINE; -- ends them (for a MACHINE that begins with -).\n"
        "\n"
        "  --record [FILE|-]       write the processor this runs on as a machine file, to\n"
        "  --record=FILE           FILE or (without one, or with -) standard output; FILE's\n"
        "                          symlinks are followed, its mode, owner and hard links\n"
        "                          kept; --record -- FILE for a FILE that begins with -\n"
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

int replay(int argc, char** argv) {
    const replay_options options = options_of(argc, argv);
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
            return record_live_machine(options.record_path);
        case replay_command::MACHINE:
            break;
    }
    // Arguments from MACHINE on, as if MACHINE were the program's name.
    argc -= options.machine_index;
    argv += options.machine_index;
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
        std::fprintf(stderr, "pyxite-replay: %s:%llu: %s\n", name.c_str(),
                     static_cast<unsigned long long>(error.line), error.reason.c_str());
        return EXIT_BAD_MACHINE;
    }
    note_missing_lines(name.c_str(), file, argc - 1, argv + 1);
    const bool tsc_mhz_given = file.tsc_mhz_given;
    // Static, so that it outlives the exit-time teardown of the ring-0 library.
    static recorded_machine machine(std::move(file));
    use_machine(machine);
    // The machine file takes the place of the program name.
    const int status = pyxite_main(argc, argv);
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
