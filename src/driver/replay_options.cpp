// pyxite-replay's command line.
#include "driver/replay_options.h"

#include <sys/stat.h>

#include <cstring>

#include "state/escaped_text.h"
#include "state/hex_digit.h"

namespace {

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

// What an option is, as the command line spells it.
enum class option_kind { MODE, CPU, MSR, RECORD, HELP, VERSION };
enum class value_kind { NONE, REQUIRED, AFTER_EQUALS };

struct option_entry {
    const char* name;
    option_kind kind;
    replay_command mode;  // what a MODE option runs
    value_kind value;
};

constexpr option_entry options_table[] = {
    {"--record", option_kind::RECORD, replay_command::RECORD, value_kind::NONE},
    {"--kinds", option_kind::MODE, replay_command::KINDS, value_kind::NONE},
    {"--rdmsr", option_kind::MODE, replay_command::RDMSR, value_kind::REQUIRED},
    {"--level", option_kind::MODE, replay_command::LEVEL, value_kind::AFTER_EQUALS},
    {"--compare", option_kind::MODE, replay_command::COMPARE, value_kind::NONE},
    {"--baseline", option_kind::MODE, replay_command::BASELINE, value_kind::NONE},
    {"--json", option_kind::MODE, replay_command::JSON, value_kind::NONE},
    {"--cpu", option_kind::CPU, replay_command::MACHINE, value_kind::REQUIRED},
    {"--msr", option_kind::MSR, replay_command::RECORD, value_kind::REQUIRED},
    {"--help", option_kind::HELP, replay_command::HELP, value_kind::NONE},
    {"-h", option_kind::HELP, replay_command::HELP, value_kind::NONE},
    {"--version", option_kind::VERSION, replay_command::VERSION, value_kind::NONE},
    {"-V", option_kind::VERSION, replay_command::VERSION, value_kind::NONE},
};

// The entry of `arg` (`--name` or `--name=value`); null for none.
const option_entry* find_option(const char* arg, const char*& value) {
    const char* equals = std::strchr(arg, '=');
    const size_t length = equals != nullptr ? static_cast<size_t>(equals - arg) : std::strlen(arg);
    for (const option_entry& e : options_table) {
        if (std::strlen(e.name) != length || std::strncmp(e.name, arg, length) != 0) continue;
        value = equals != nullptr ? equals + 1 : nullptr;
        return &e;
    }
    return nullptr;
}

// A decimal CPU number below 2^31, every character a digit.
bool parse_cpu_number(const char* text, int32_t& cpu) {
    if (*text == '\0') return false;
    uint64_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n > 0x7FFFFFFF) return false;
    }
    cpu = static_cast<int32_t>(n);
    return true;
}

// v1 to v4, also written x86-64-v1 to x86-64-v4.
bool parse_level(const char* text, int& level) {
    if (std::strncmp(text, "x86-64-", 7) == 0) text += 7;
    if (text[0] != 'v' || text[1] < '1' || text[1] > '4' || text[2] != '\0') return false;
    level = text[1] - '0';
    return true;
}

// What follows --record at argv[at]: [FILE|-], or -- FILE; `inline_file` is --record=FILE's.
replay_options record_options(int argc, char** argv, int at, const char* inline_file,
                              replay_options o) {
    const char* file = inline_file;
    bool after_end_of_options = false;
    int next = at + 1;
    if (inline_file == nullptr) {
        if (next < argc && std::strcmp(argv[next], "--") == 0) {
            after_end_of_options = true;
            ++next;
        }
        if (next < argc) file = argv[next++];
    }
    if (next < argc) return refused("too many arguments: " + escaped_text(argv[next]), true);
    o.command = replay_command::RECORD;
    o.first_operand = argc;
    if (file == nullptr || std::strcmp(file, "-") == 0) return o;  // standard output
    if (*file == '\0') return refused("--record: empty file name");
    // --record -h, --record --help: an option where a file was meant.
    if (*file == '-' && !after_end_of_options)
        return refused("--record " + escaped_text(file) + ": that is an option; use ./" +
                       escaped_text(file) + " for a file of that name");
    o.record_path = file;
    return o;
}

const char* mode_name(replay_command mode) {
    for (const option_entry& e : options_table)
        if (e.kind == option_kind::MODE && e.mode == mode) return e.name;
    return "--record";
}

// How many machine files each command takes.
bool operands_fit(const replay_options& o, int count, std::string& error) {
    switch (o.command) {
        case replay_command::KINDS:
        case replay_command::RDMSR:
            if (count <= 1) return true;
            error = std::string(mode_name(o.command)) + " takes one FILE at most";
            return false;
        case replay_command::COMPARE:
            if (count == 1 || count == 2) return true;
            error = "--compare takes A and B, or A alone to compare it with this machine";
            return false;
        default:
            return true;
    }
}

}  // namespace

bool parse_msr_list(const char* text, std::vector<uint32_t>& out) {
    out.clear();
    const char* p = text;
    for (;;) {
        if (p[0] == '0' && (p[1] | 0x20) == 'x') p += 2;
        uint64_t index = 0;
        const char* digits = p;
        for (; digit_value(*p) < 16; ++p) {
            index = index << 4 | digit_value(*p);
            if (index > 0xFFFFFFFFu) return false;
        }
        if (p == digits) return false;
        out.push_back(static_cast<uint32_t>(index));
        if (*p == '\0') return true;
        if (*p++ != ',') return false;
    }
}

replay_options parse_replay_options(int argc, char** argv) {
    if (argc < 2) return replay_options();
    replay_options o;
    o.command = replay_command::MACHINE;
    bool msrs_given = false;
    const char* mode_option = nullptr;  // the mode as the command line named it
    int at = 1;
    for (; at < argc; ++at) {
        const char* arg = argv[at];
        if (std::strcmp(arg, "--") == 0) {
            ++at;
            break;
        }
        if (arg[0] != '-' || arg[1] == '\0') break;  // a FILE, or - for standard input
        const char* value = nullptr;
        const option_entry* option = find_option(arg, value);
        if (option == nullptr) {
            // A FILE that begins with - is an option unless such a file exists.
            if (names_a_file(arg)) break;
            return refused("unknown option '" + escaped_text(arg) +
                           "' (pyxite-replay --help lists them)");
        }
        if (option->kind == option_kind::HELP || option->kind == option_kind::VERSION) {
            o.command = option->mode;
            return o;
        }
        if (value != nullptr && option->value == value_kind::NONE &&
            option->kind != option_kind::RECORD)
            return refused(std::string(option->name) + " takes no value");
        if (value == nullptr && option->value == value_kind::REQUIRED) {
            if (at + 1 >= argc) return refused(std::string(option->name) + " needs a value");
            value = argv[++at];
        }
        if (option->kind == option_kind::RECORD || option->kind == option_kind::MODE) {
            if (mode_option != nullptr)
                return refused(std::string(mode_option) + " and " + option->name +
                               " do not go together");
            mode_option = option->name;
        }
        switch (option->kind) {
            case option_kind::RECORD:
                if (o.cpu >= 0) return refused("--cpu and --record do not go together");
                if (value != nullptr && *value == '\0') return refused("--record: empty file name");
                return record_options(argc, argv, at, value, o);
            case option_kind::MODE:
                o.command = option->mode;
                if (option->mode == replay_command::RDMSR && !parse_msr_list(value, o.msrs))
                    return refused(std::string("--rdmsr: '") + escaped_text(value) +
                                   "' is not a list of MSR indices (hexadecimal, below 2^32, "
                                   "separated by commas)");
                if (option->mode == replay_command::LEVEL && value != nullptr &&
                    !parse_level(value, o.level))
                    return refused(std::string("--level: '") + escaped_text(value) +
                                   "' is not a level (v1 to v4, or x86-64-v1 to x86-64-v4)");
                break;
            case option_kind::CPU:
                if (!parse_cpu_number(value, o.cpu))
                    return refused(std::string("--cpu: '") + escaped_text(value) +
                                   "' is not a CPU number (decimal, below 2147483648)");
                break;
            case option_kind::MSR:
                if (!parse_msr_list(value, o.msrs))
                    return refused(std::string("--msr: '") + escaped_text(value) +
                                   "' is not a list of MSR indices (hexadecimal, below 2^32, "
                                   "separated by commas)");
                msrs_given = true;
                break;
            case option_kind::HELP:
            case option_kind::VERSION:
                break;
        }
    }
    if (msrs_given) return refused("--msr goes with --record only");
    if (o.cpu >= 0 && o.command != replay_command::MACHINE && o.command != replay_command::JSON)
        return refused(std::string("--cpu and ") + mode_option + " do not go together");
    o.first_operand = at;
    if (o.command == replay_command::MACHINE) {
        // The program on a recorded machine needs one.
        if (at >= argc) return replay_options();
        return o;
    }
    std::string error;
    if (!operands_fit(o, argc - at, error)) return refused(error, true);
    return o;
}
