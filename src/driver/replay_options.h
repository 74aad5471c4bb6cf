// pyxite-replay's command line: which mode it runs and on what. Options stand before the
// machine files; `--` ends them. Every option that takes a value takes it as the next
// argument or after `=` (`--cpu 16`, `--cpu=16`); `--level` takes one only after `=`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum class replay_command {
    MACHINE,      // FILE [ARG...]: the program on a recorded machine
    RECORD,       // --record [FILE|-]
    KINDS,        // --kinds [FILE]
    RDMSR,        // --rdmsr INDEX[,INDEX...] [FILE]
    LEVEL,        // --level[=vN] [FILE...]
    COMPARE,      // --compare A [B]
    BASELINE,     // --baseline [FILE...]
    JSON,         // --json [FILE...]
    HELP,         // --help, -h
    VERSION,      // --version, -V
    USAGE_ERROR,  // a command line that is refused, or none
};

struct replay_options {
    replay_command command = replay_command::USAGE_ERROR;
    const char* record_path = nullptr;  // --record FILE; null: standard output
    // Where the operands start in argv (MACHINE, or the files of a mode); argc when a mode
    // was given none, which means this machine.
    int first_operand = 1;
    int32_t cpu = -1;                // --cpu N: the run as CPU N sees it; -1 without
    std::vector<uint32_t> msrs;      // --rdmsr's registers, or --msr's to add to a recording
    int level = 0;                   // --level=vN: the level to check, 1 to 4; 0 prints it
    std::string error;               // why the command line is refused; "" for the usage
    bool usage_after_error = false;  // the usage text follows the error
};

replay_options parse_replay_options(int argc, char** argv);

// An MSR list as --rdmsr and --msr take it: hexadecimal indices (optional 0x) separated by
// commas, each parsed whole and below 2^32. False for anything else.
bool parse_msr_list(const char* text, std::vector<uint32_t>& out);
