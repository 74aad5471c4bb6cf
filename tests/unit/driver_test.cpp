// Start-up, the ring-0 start with its messages, the argument dispatch and the MSR
// commands, on recorded machines.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "driver/msr_commands.h"
#include "driver/pyxite.h"
#include "hw/machine.h"
#include "machine_text.h"
#include "pin_refusing_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/exit_codes.h"

namespace {

// A small Intel machine: leaf 0 and leaf 1 only.
const std::string intel =
    "0x0 0x0: eax=0x1 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
    "0x1 0x0: eax=0x906EA ebx=0 ecx=0 edx=0\n";

std::string traced(const std::string& machine) { return "trace\n" + machine; }

TEST(Banner, ThreeLinesAfterAnEmptyOne) {
    const replay_result r = replay(intel, {"nothing"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("\nPyxite ") + PYXITE_VERSION + "\n", 0), 0u) << r.out;
    const std::regex banner(
        "\nPyxite [^\n]+\n"
        "Compiled by [^\n]+ at [0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\n"
        "\\(Win9x/NT/64 compatability\\)\n");
    EXPECT_TRUE(std::regex_match(r.out, banner)) << r.out;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Version, IsTheProjectsAndThePackagesVersion) {
    const std::string version = PYXITE_VERSION;
    const std::string cmake = file_text(test_path("../CMakeLists.txt"));
    EXPECT_NE(cmake.find("\nproject(pyxite VERSION " + version + " "), std::string::npos)
        << "CMakeLists.txt does not give version " << version;
    const std::string changelog = file_text(test_path("../packaging/debian/changelog"));
    EXPECT_EQ(changelog.rfind("pyxite (" + version + "-", 0), 0u)
        << "the Debian changelog's first entry is not version " << version << ":\n"
        << changelog.substr(0, changelog.find('\n'));
}

struct start_case {
    std::string settings;
    std::string message;  // what follows the banner
};

TEST(RingZeroStart, EveryFailureEndsAfterItsMessage) {
    std::vector<start_case> cases = {
        {"ring0 absent\n", "\nERROR: failed to load IOPERM.DLL library, check your system path.\n"},
        {"ring0 init 5\n", "\nERROR: unknown error code 5.\n"},
        {"ring0 init -12\n", "\nERROR: unknown error code -12.\n"},
        {"ring0 iopl 1\n", "\nERROR: failed to set iopl(3), it needs root privileges.\n"},
    };
    const char* init_messages[] = {
        "cannot open ServiceManager database.",
        "cannot extract IOPERM.SYS driver to system drivers path.",
        "IOPERM service access denied (but already exist).",
        "cannot create IOPERM service.",
        "cannot open IOPERM service.",
        "invalid path to IOPERM.SYS in ServiceManager database.",
        "cannot start IOPERM service.",
        "IOPERM device driver is not digitally signed, turn off the enforcement.",
        "cannot open IOPERM device driver object.",
        "cannot access GDT and install ring 0 CallGate.",
        "cannot find free GDT descriptor for ring 0 CallGate.",
    };
    for (int code = 1; code <= 11; ++code)
        cases.push_back({"ring0 init -" + std::to_string(code) + "\n",
                         std::string("\nERROR: ") + init_messages[code - 1] + "\n"});
    const char* exports[] = {"detect_nt_platform",
                             "ioperm_init",
                             "ioperm_exit",
                             "ioperm_extract_driver",
                             "ioperm_install_driver",
                             "ioperm_uninstall_driver",
                             "ioperm",
                             "iopl",
                             "kinp",
                             "koutp",
                             "rdmsr",
                             "wrmsr",
                             "mmapio",
                             "munmapio"};
    for (const char* name : exports)
        cases.push_back({std::string("ring0 missing ") + name + "\n",
                         "\nERROR: cannot import some function(s) from IOPERM.DLL library, "
                         "check version.\n"});
    for (const start_case& c : cases) {
        // Every kind of run ends the same way: the command line is not looked at yet.
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{}, {"/s"}, {"/?"}, {"rdmsr:10"}}) {
            const replay_result r = replay(traced(c.settings + intel), args);
            EXPECT_EQ(r.status, 255) << c.settings;
            EXPECT_EQ(after_banner(r.out), c.message) << c.settings;
            EXPECT_EQ(r.err.find("ioperm_exit"), std::string::npos) << c.settings;
            EXPECT_EQ(r.err.find("pin"), std::string::npos) << c.settings;
        }
    }
}

TEST(RingZeroStart, CallsInOrderAndTearsDownAtExit) {
    const replay_result r = replay(traced("platform 3\n" + intel), {"nothing"});
    EXPECT_EQ(r.err,
              "call detect_nt_platform -> 3\n"
              "call ioperm_init -> 0\n"
              "call iopl 3 -> 0\n"
              "pin 0\n"
              "pyxite-replay: 'nothing' selects nothing; the usage text is -h or '/?'\n"
              "call ioperm_exit 1\n");
    // Platform 0: never pinned. Only the low 8 bits of the platform code count.
    for (const char* platform : {"0", "256"}) {
        const replay_result p =
            replay(traced(std::string("platform ") + platform + "\n" + intel), {"x"});
        EXPECT_EQ(p.err.find("pin"), std::string::npos) << platform;
    }
    // A failed start calls nothing after the failing step.
    const replay_result failed = replay(traced("ring0 init -8\n" + intel));
    EXPECT_EQ(failed.err, "call detect_nt_platform -> 2\ncall ioperm_init -> -8\n");
}

// The pin to CPU 0 before the report does not look at its result: where it fails, the
// report runs on the CPU the process is on.
TEST(RingZeroStart, AFailedPinBeforeTheReportLeavesTheProcessWhereItIs) {
    // CPU 1 differs from CPU 0 in its initial APIC ID only.
    const std::string two_cpus = "CPU 0:\n" + leaf0(1) + leaf(1, 0, 0x906EA, 0x00000800, 0, 0) +
                                 "CPU 1:\n" + leaf(1, 0, 0x906EA, 0x02000800, 0, 0);
    struct pin_case {
        std::map<int32_t, pin_answer> pins;
        const char* apic_id;
    };
    const pin_case cases[] = {
        {{}, ", APIC ID = 0\n"},
        {{{0, PIN_REFUSED}}, ", APIC ID = 2\n"},
        {{{0, PIN_NOT_HONOURED}}, ", APIC ID = 2\n"},
    };
    for (const pin_case& c : cases) {
        machine_file file;
        machine_file_error e;
        ASSERT_TRUE(parse_machine_text(two_cpus, file, e)) << e.reason;
        pin_refusing_machine m(file, c.pins, 1);
        ring0_library_t library = {};
        char program[] = "pyxite";
        char safe[] = "/s";
        char* argv[] = {program, safe, nullptr};
        testing::internal::CaptureStdout();
        const int status = pyxite_main(m, library, nullptr, 2, argv);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0) << c.apic_id;
        EXPECT_EQ(m.failed_pins, std::vector<int32_t>(c.pins.size(), 0)) << c.apic_id;
        EXPECT_NE(out.find(c.apic_id), std::string::npos) << out;
        EXPECT_NE(out.find("\nCPU ID: 906EA"), std::string::npos) << out;
    }
}

struct dispatch_case {
    std::vector<std::string> args;
    int status;
    const char* shows;  // what the output after the banner begins with
};

TEST(Dispatch, TheSecondCharacterDecides) {
    const std::string usage =
        "\nSyntax: PYXITE [rdmsr|wrmsr]:<hex_index>:[hex_value]:[bits]:[shift]\n"
        "This allows you to modify CPU MSR registers. It may not work on some platforms\n"
        "due to OS protection (RDMSR/WRMSR are ring 0 privileged).\n"
        "Example: PYXITE rdmsr:10 reads MSR[10h], Time Stamp Counter on Pentium+ CPU\n"
        "         PYXITE wrmsr:1A0:1:1:16 write 1 to bit 16 of MSR[1A0h], EIST on C2D CPU\n"
        "/s - Safe Mode without MSR manipulation\n"
        "Without any parameters CPUID info will be displayed.\n";
    const dispatch_case cases[] = {
        {{"/?"}, 1, usage.c_str()},
        {{"-h"}, 1, usage.c_str()},
        {{"/Help"}, 1, usage.c_str()},
        {{"xH"}, 1, usage.c_str()},
        {{"help"}, 0, ""},
        {{"--help"}, 0, ""},
        {{""}, 0, ""},
        {{"r"}, 0, ""},
        {{"rdmsr"}, 0, ""},
        {{"/s"}, 0, "CPUID supported (opcode 0FA2h), 2 levels, 0 extended levels\n"},
        {{"/S"}, 0, "CPUID supported"},
        {{"-s"}, 0, "CPUID supported"},
        {{"xs"}, 0, "CPUID supported"},
        {{}, 0, "CPUID supported"},
        {{"rdmsr:10", "x"}, 0, "CPUID supported"},
        {{"/?", "/?"}, 0, "CPUID supported"},
    };
    for (const dispatch_case& c : cases) {
        const replay_result r = replay(intel, c.args);
        const std::string shown = after_banner(r.out);
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << label;
        if (*c.shows == '\0' || c.status == 1)
            EXPECT_EQ(shown, c.shows) << label;
        else
            EXPECT_EQ(shown.rfind(c.shows, 0), 0u) << label << ":\n" << shown;
    }
}

// A single argument that selects nothing still ends with the banner and status 0; one line
// on standard error says so. An empty argument, two arguments and the selecting ones do not.
TEST(Dispatch, AnArgumentThatSelectsNothingSaysSo) {
    struct hint_case {
        std::vector<std::string> args;
        const char* hint;  // the line on standard error, "" for none
    };
    const hint_case cases[] = {
        {{"--help"}, "pyxite-replay: '--help' selects nothing; the usage text is -h or '/?'\n"},
        {{"--version"},
         "pyxite-replay: '--version' selects nothing; the usage text is -h or '/?'\n"},
        {{"-V"}, "pyxite-replay: '-V' selects nothing; the usage text is -h or '/?'\n"},
        {{"help"}, "pyxite-replay: 'help' selects nothing; the usage text is -h or '/?'\n"},
        {{"--bogus"}, "pyxite-replay: '--bogus' selects nothing; the usage text is -h or '/?'\n"},
        {{"rdmsr"}, "pyxite-replay: 'rdmsr' selects nothing; the usage text is -h or '/?'\n"},
        {{""}, ""},
        {{"-h"}, ""},
        {{"/s"}, ""},
        {{"rdmsr:10"}, ""},
        {{"--\x1b]0;x\x07"},
         "pyxite-replay: '--\\x1B]0;x\\x07' selects nothing; the usage text is -h or '/?'\n"},
        {{}, ""},
    };
    for (const hint_case& c : cases) {
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        const replay_result r = replay(intel + "msr 0x10 = 0\n", c.args);
        EXPECT_EQ(r.err, c.hint) << label;
        if (*c.hint != '\0') {
            EXPECT_EQ(r.status, 0) << label;
            EXPECT_EQ(after_banner(r.out), "") << label;
        }
    }
}

// Two or more arguments run the full report, MSRs included, whatever they say: one line on
// standard error says so before it, and the report is the one of no argument.
TEST(Dispatch, SeveralArgumentsRunTheFullReportAndSaySo) {
    const std::string machine = intel + "msr 0x10 = 0x1234\n";
    const replay_result plain = replay(machine);
    const std::vector<std::vector<std::string>> cases = {
        {"/s", "-v"}, {"--help", "x"}, {"/s", "/s", "rdmsr:10"}};
    for (const auto& args : cases) {
        const replay_result r = replay(machine, args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.out, plain.out) << args[0];
        EXPECT_EQ(r.err, "pyxite-replay: " + std::to_string(args.size()) +
                             " arguments: only a single one is looked at, so the full report "
                             "runs (MSRs included); /s works alone\n")
            << args[0];
    }
    // A processor with MSRs (leaf 1's EDX bit 5) and a time-stamp counter (bit 4).
    const std::string with_msrs =
        "0x0 0x0: eax=0x1 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
        "0x1 0x0: eax=0x906EA ebx=0 ecx=0 edx=0x30\n";
    const replay_result traced_run = replay(traced(with_msrs), {"/s", "-v"});
    EXPECT_NE(traced_run.err.find("\nrdmsr "), std::string::npos) << "not safe mode";
    EXPECT_EQ(replay(machine, {"/s"}).err, "") << "one argument: no note";
}

TEST(Dispatch, NoCpuidEndsTheReportButNotTheCommands) {
    const replay_result report = replay("no-cpuid\n");
    EXPECT_EQ(report.status, 253);
    EXPECT_EQ(after_banner(report.out), "CPUID instruction not supported :(\n");
    const replay_result safe = replay("no-cpuid\n", {"/s"});
    EXPECT_EQ(safe.status, 253);
    const replay_result read = replay("no-cpuid\nmsr 0x10 = 0x1234\n", {"rdmsr:10"});
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(after_banner(read.out), "\nMSR [00000010h] = 0000000000001234h\n");
}

TEST(Dispatch, SafeModeReadsNoMsr) {
    const replay_result r = replay(traced(intel + "0x1 0x1: eax=0 ebx=0 ecx=0 edx=0\n"), {"/s"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("rdmsr"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sleep"), std::string::npos) << r.err;
}

TEST(MergeBitField, TheWorkedExamples) {
    struct merge_case {
        uint64_t old_value, value;
        uint32_t width, position;
        uint64_t merged;
    };
    const merge_case cases[] = {
        {0x0000000000840089, 1, 1, 16, 0x0000000000850089},
        {0x0000000000840089, 0, 1, 16, 0x0000000000840089},
        {0x123456789ABCDEF0, 0x55, 8, 0, 0x123456789ABCDE55},
        {0x123456789ABCDEF0, 0x1FF, 8, 8, 0x123456789ABCFFF0},
        {0x123456789ABCDEF0, 0xAB, 8, 32, 0x123456AB9ABCDEF0},
        {0x123456789ABCDEF0, 0xFF, 8, 60, 0xF23456789ABCDEF0},
        {0x123456789ABCDEF0, 0x5, 0, 4, 0x0000000000000050},
        {0x123456789ABCDEF0, 0x5, 64, 4, 0x0000000000000050},
        {0x123456789ABCDEF0, 0x3, 65, 0, 0x123456789ABCDEF1},
        {0x123456789ABCDEF0, 0x1, 1, 64, 0x123456789ABCDEF1},
        {0x123456789ABCDEF0, 0x1, 128, 0, 0x0000000000000001},
    };
    for (const merge_case& c : cases)
        EXPECT_EQ(merge_bit_field(c.old_value, c.value, c.width, c.position), c.merged)
            << std::hex << c.value << ":" << std::dec << c.width << ":" << c.position;
}

std::string msr_line(const char* index, const char* value) {
    return std::string("\nMSR [") + index + "h] = " + value + "h\n";
}

// The trace of a run whose command touched no register: the start, the pin and the exit.
const std::string untouched_trace =
    "call detect_nt_platform -> 2\ncall ioperm_init -> 0\ncall iopl 3 -> 0\npin 0\n"
    "call ioperm_exit 1\n";

struct write_case {
    const char* arg;
    const char* old;      // MSR 0x1A0 before the command
    const char* written;  // the value written to it
    bool reads_first;
    const char* note;  // which bits change, after "pyxite-replay: wrmsr: "; nullptr: no note
};

TEST(MsrWrite, WritesTheMergedValueAndVerifies) {
    const char* misc = "0000000000840089";
    const char* ramp = "123456789ABCDEF0";  // every hex digit in its place
    // clang-format off
    const write_case cases[] = {
        {"wrmsr:1A0:1:1:16",                misc, "0000000000850089", true, nullptr},
        {"wrmsr:1A0:0:1:16",                misc, "0000000000840089", true, nullptr},
        {"WRMSR:1a0:55:8",                  misc, "0000000000840055", true, nullptr},
        {"wrmsr:1A0:5",                     misc, "0000000000000005", false, nullptr},
        {"wrmsr:1A0:5 ",                    misc, "0000000000000005", false, nullptr},  // white space ends it
        {"wrmsr:1A0:5 \t\r\n\v\f",          misc, "0000000000000005", false, nullptr},
        {"wrmsr:1A0:1:1 ",                  misc, "0000000000840089", true, nullptr},
        {"wrmsr:1A0:1:1:16\t\n",            misc, "0000000000850089", true, nullptr},
        {"WRMSR:0x1a0: 0x5",                misc, "0000000000000005", false, nullptr},
        {"wrmsr: 1A0: 0x5",                 misc, "0000000000000005", false, nullptr},
        {"wrmsr:0x1A0:0XFFFFFFFFFFFFFFFF",  misc, "FFFFFFFFFFFFFFFF", false, nullptr},
        // BITS and SHIFT are decimal: blanks before them are skipped, a leading 0 is not
        // octal, SHIFT counts modulo 64 and a field past bit 63 is cut; a note then says
        // which bits change.
        {"wrmsr:1A0:1: 1: 16",              misc, "0000000000850089", true, nullptr},
        {"wrmsr:1A0:3:\t8",                 misc, "0000000000840003", true, nullptr},
        {"wrmsr:1A0:3FF:010:016",           misc, "0000000003FF0089", true, nullptr},
        {"wrmsr:1A0:0:1:00",                misc, "0000000000840088", true, nullptr},
        {"wrmsr:1A0:0:1:64",                misc, "0000000000840088", true, "SHIFT 64 means 0: bit 0 of MSR 0x1A0 on CPU 0 changes"},
        {"wrmsr:1A0:1:1:80",                misc, "0000000000850089", true, "SHIFT 80 means 16: bit 16 of MSR 0x1A0 on CPU 0 changes"},
        {"wrmsr:1A0:1:1:4294967295",        misc, "8000000000840089", true, "SHIFT 4294967295 means 63: bit 63 of MSR 0x1A0 on CPU 0 changes"},
        {"wrmsr:1A0:0:4294967295:4",        misc, "0000000000000009", true, "BITS 4294967295 means 63 bits; 3 of the 63 bits are past bit 63: bits 4 to 63 of MSR 0x1A0 on CPU 0 change"},  // 63 bits from bit 4
        {"wrmsr:1A0:FFFF:16:56",            misc, "FF00000000840089", true, "8 of the 16 bits are past bit 63: bits 56 to 63 of MSR 0x1A0 on CPU 0 change"},
        // The worked examples of the bit-field merge.
        {"wrmsr:1A0:55:8",                  ramp, "123456789ABCDE55", true, nullptr},
        {"wrmsr:1A0:1FF:8:8",               ramp, "123456789ABCFFF0", true, nullptr},
        {"wrmsr:1A0:AB:8:32",               ramp, "123456AB9ABCDEF0", true, nullptr},
        {"wrmsr:1A0:FF:8:60",               ramp, "F23456789ABCDEF0", true, "4 of the 8 bits are past bit 63: bits 60 to 63 of MSR 0x1A0 on CPU 0 change"},
        {"wrmsr:1A0:5:0:4",                 ramp, "0000000000000050", true, "BITS 0 means 64 bits: bits 4 to 63 of MSR 0x1A0 on CPU 0 change"},
        {"wrmsr:1A0:5:64:4",                ramp, "0000000000000050", true, "4 of the 64 bits are past bit 63: bits 4 to 63 of MSR 0x1A0 on CPU 0 change"},
        {"wrmsr:1A0:3:65",                  ramp, "123456789ABCDEF1", true, "BITS 65 means 1 bit: bit 0 of MSR 0x1A0 on CPU 0 changes"},
        {"wrmsr:1A0:1:1:64",                ramp, "123456789ABCDEF1", true, "SHIFT 64 means 0: bit 0 of MSR 0x1A0 on CPU 0 changes"},
        {"wrmsr:1A0:5",                     ramp, "0000000000000005", false, nullptr},
    };
    // clang-format on
    for (const write_case& c : cases) {
        const replay_result r =
            replay(traced(std::string("msr 0x1A0 = 0x") + c.old + "\n"), {c.arg});
        const std::string shown = after_banner(r.out);
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(shown,
                  msr_line("000001A0", c.written) + "verify:" + msr_line("000001A0", c.written))
            << c.arg;
        const std::string write = std::string("wrmsr cpu=0 0x000001A0 <- 0x") + c.written + "\n";
        const std::string read_back =
            std::string("rdmsr cpu=0 0x000001A0 -> 0x") + c.written + "\n";
        const std::string first_read = std::string("rdmsr cpu=0 0x000001A0 -> 0x") + c.old + "\n";
        // Between the read and the write: the trace and the note share standard error.
        const std::string note =
            c.note == nullptr ? "" : std::string("pyxite-replay: wrmsr: ") + c.note + "\n";
        const std::string expected = std::string("call detect_nt_platform -> 2\n") +
                                     "call ioperm_init -> 0\ncall iopl 3 -> 0\npin 0\n" +
                                     (c.reads_first ? first_read : "") + note + write + read_back +
                                     "call ioperm_exit 1\n";
        EXPECT_EQ(r.err, expected) << c.arg;
    }
}

struct refused_case {
    const char* arg;
    const char* tail;  // what the note quotes after the value; nullptr: no value, no note
};

// An argument that does not parse whole writes nothing and reads nothing: after VALUE only
// white space or a whole :BITS[:SHIFT] may follow.
TEST(MsrWrite, RefusesAnArgumentThatDoesNotParseWhole) {
    // clang-format off
    const refused_case cases[] = {
        {"wrmsr:1A0:FF:4:8zz",          ":4:8zz"},        // rubbish after SHIFT
        {"wrmsr:1A0:1:0x10:4",          ":0x10:4"},       // BITS is decimal: 0, then x
        {"wrmsr:1A0:0:1:0x10",          ":1:0x10"},       // so is SHIFT
        {"wrmsr:1A0:1:x:16",            ":x:16"},
        {"wrmsr:1A0:5:x:4",             ":x:4"},
        {"wrmsr:1A0:1:+1:16",           ":+1:16"},        // a sign is not a number here
        {"wrmsr:1A0:5:-1",              ":-1"},
        {"wrmsr:1A0:1:1:-16",           ":1:-16"},
        {"wrmsr:1A0:1 :1:16",           " :1:16"},        // a blank before the colon
        {"wrmsr:1A0:1:1:x",             ":1:x"},          // SHIFT not given
        {"wrmsr:1A0:5:",                ":"},
        {"wrmsr:1A0:1:99999999999:16",  ":99999999999:16"},  // BITS too wide for 32 bits
        {"wrmsr:1A0:5:99999999999",     ":99999999999"},
        {"wrmsr:1A0:0:1:4294967296",    ":1:4294967296"},    // SHIFT too wide
        {"wrmsr:1A0:1:1:16:",           ":1:16:"},
        {"wrmsr:1A0:5h",                "h"},             // rdmsr:1A0h reads, this is refused
        {"wrmsr:1A0:5\x1b[2J\n:1",      "\\x1B[2J\\x0A:1"},  // quoted on one line
        // Too few values: refused as before, without a note.
        {"wrmsr:1A0 :5",                nullptr},
        {"wrmsr:",                      nullptr},
        {"wrmsr:   ",                   nullptr},
        {"wrmsr:1A0",                   nullptr},
        {"wrmsr:zz:1",                  nullptr},
        {"wrmsr:1A0:zz",                nullptr},
        {"wrmsr:1A0:0x",                nullptr},
        {"wrmsr:-1A0:5",                nullptr},
        {"wrmsr:1A0:+5",                nullptr},
        {"wrmsr:1FFFFFFFF:5",           nullptr},
        {"wrmsr:1A0:1FFFFFFFFFFFFFFFFF", nullptr},
    };
    // clang-format on
    for (const refused_case& c : cases) {
        const replay_result r = replay(traced("msr 0x1A0 = 0x840089\n"), {c.arg});
        EXPECT_EQ(r.status, 254) << c.arg;
        EXPECT_EQ(after_banner(r.out), "ERROR: too few arguments for wrmsr\n") << c.arg;
        const std::string note =
            c.tail == nullptr ? ""
                              : std::string("pyxite-replay: wrmsr: '") + c.tail +
                                    "' after the value is not :BITS[:SHIFT]; nothing was written\n";
        // The note comes before the exit's teardown, after the start's calls.
        const std::string start = untouched_trace.substr(0, untouched_trace.rfind("call"));
        EXPECT_EQ(r.err, start + note + "call ioperm_exit 1\n") << c.arg;
    }
}

struct read_case {
    const char* arg;
    const char* index;  // nullptr when refused
};

TEST(MsrRead, ParsesTheIndexLikeAHexConversion) {
    const read_case cases[] = {
        {"rdmsr:10", "00000010"},
        {"RDMSR:10", "00000010"},
        {"rdmsr:1A0h", "000001A0"},
        {"Rdmsr: \t0x1a0", "000001A0"},
        {"rdmsr:0", "00000000"},
        {"rdmsr:FFFFFFFF", "FFFFFFFF"},
        {"rdmsr:000000000010", "00000010"},
        {"rdmsr:", nullptr},
        {"rdmsr:   ", nullptr},
        {"rdmsr:zz", nullptr},
        {"rdmsr:0x", nullptr},
        {"rdmsr:-10", nullptr},
        {"rdmsr:+10", nullptr},
        {"rdmsr:1FFFFFFFF", nullptr},
    };
    for (const read_case& c : cases) {
        const replay_result r = replay(traced("msr 0x10 = 0xFEDCBA9876543210\n"), {c.arg});
        const std::string shown = after_banner(r.out);
        if (c.index == nullptr) {
            EXPECT_EQ(r.status, 254) << c.arg;
            EXPECT_EQ(shown, "ERROR: too few arguments for rdmsr\n") << c.arg;
            EXPECT_EQ(r.err.find("rdmsr cpu"), std::string::npos) << c.arg;
            continue;
        }
        const bool is_10 = std::string(c.index) == "00000010";
        EXPECT_EQ(r.status, 0) << c.arg;
        EXPECT_EQ(shown, msr_line(c.index, is_10 ? "FEDCBA9876543210" : "0000000000000000"))
            << c.arg;
        EXPECT_NE(r.err.find(std::string("rdmsr cpu=0 0x") + c.index), std::string::npos) << c.arg;
    }
}

// A process in a cpuset: it runs on `running_on` and may be pinned only to the CPUs of
// `allowed` (none: every pin fails, as when the CPU went offline under it). A refused pin
// answers `refused`: 0, or -1 as for a CPU the affinity call cannot name.
class cpuset_machine : public recorded_machine {
public:
    cpuset_machine(machine_file file, int32_t running_on, std::set<int32_t> allowed, int refused)
        : recorded_machine(std::move(file)), allowed_(std::move(allowed)), refused_(refused) {
        recorded_machine::pin_to_cpu(running_on);
    }
    int pin_to_cpu(int32_t cpu) override {
        return allowed_.count(cpu) != 0 ? recorded_machine::pin_to_cpu(cpu) : refused_;
    }

private:
    std::set<int32_t> allowed_;
    int refused_;
};

struct cpuset_case {
    const char* arg;
    std::set<int32_t> allowed;
    int status;
    std::string out;      // after the banner
    std::string note;     // on standard error: the pin to the CPU it is on, the note
    const char* msr;      // the trace's MSR accesses, in order
    int refused_pin = 0;  // what a refused pin answers
};

// Where CPU 0 is outside the cpuset, a command runs pinned to the CPU the process is on and
// says so; a write that cannot be pinned there is refused.
TEST(MsrCommand, OutsideCpu0sCpusetRunsOnTheCpuItIsOn) {
    const std::string machine = "trace\nCPU 5:\n" + intel + "msr 0x1A0 = 0x840089\n";
    // The notes begin with the program's name, "pyxite: " in the program, none here.
    const std::string moved = ": CPU 0 is outside this process's cpuset";
    const std::string unpinnable = moved + " and the process cannot be pinned to CPU 5 either; ";
    // clang-format off
    const cpuset_case cases[] = {
        {"rdmsr:1A0", {5, 6}, 0, msr_line("000001A0", "0000000000840089"),
         "pin 5\n" + moved + "; MSR 0x1A0 was read on CPU 5\n",
         "rdmsr cpu=5 0x000001A0 -> 0x0000000000840089\n"},
        {"wrmsr:1A0:1:1:16", {5, 6}, 0,
         msr_line("000001A0", "0000000000850089") + "verify:" + msr_line("000001A0", "0000000000850089"),
         "pin 5\n" + moved + "; MSR 0x1A0 was written on CPU 5\n",
         "rdmsr cpu=5 0x000001A0 -> 0x0000000000840089\n"
         "wrmsr cpu=5 0x000001A0 <- 0x0000000000850089\n"
         "rdmsr cpu=5 0x000001A0 -> 0x0000000000850089\n"},
        {"rdmsr:1A0", {}, 0, msr_line("000001A0", "0000000000840089"),
         unpinnable + "MSR 0x1A0 was read unpinned\n",
         "rdmsr cpu=5 0x000001A0 -> 0x0000000000840089\n"},
        {"wrmsr:1A0:5", {}, EXIT_MSR_FAILED, "", unpinnable + "nothing was written\n", ""},
        {"wrmsr:1A0:1:1:16", {}, EXIT_MSR_FAILED, "", unpinnable + "nothing was written\n", ""},
        // A CPU the affinity call cannot name is no more pinned than a refused one.
        {"wrmsr:1A0:5", {}, EXIT_MSR_FAILED, "", unpinnable + "nothing was written\n", "", -1},
    };
    // clang-format on
    for (const cpuset_case& c : cases) {
        machine_file file;
        machine_file_error error;
        ASSERT_TRUE(parse_machine_text(machine, file, error)) << error.reason;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto m =
            std::make_unique<cpuset_machine>(std::move(file), 5, c.allowed, c.refused_pin);
        ring0_library_t library = {};
        char program[] = "pyxite";
        std::string arg = c.arg;
        char* argv[] = {program, &arg[0], nullptr};
        const int status = pyxite_main(*m, library, nullptr, 2, argv);
        stop_ring0_access(*m, library);  // what the exit-time teardown does
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << c.arg;
        EXPECT_EQ(after_banner(out), c.out) << c.arg;
        // The process on CPU 5, the start, its failed pin to CPU 0 (no trace line), the
        // command's own pin and note, its accesses.
        EXPECT_EQ(err,
                  "pin 5\ncall detect_nt_platform -> 2\ncall ioperm_init -> 0\ncall iopl 3 -> 0\n" +
                      c.note + c.msr + "call ioperm_exit 1\n")
            << c.arg;
    }
}

// The named statuses are the ones the programs end with, as the shell sees them.
TEST(ExitStatus, EachNamedStatusEndsItsRun) {
    struct status_case {
        const char* name;
        std::string machine;
        std::vector<std::string> args;
        int status;
    };
    const status_case cases[] = {
        {"report", intel, {}, EXIT_DONE},
        {"nothing chosen", intel, {"nothing"}, EXIT_DONE},
        {"usage", intel, {"/?"}, EXIT_USAGE},
        {"ring-0 start", "ring0 absent\n" + intel, {}, EXIT_RING0_FAILED},
        {"rdmsr: without an index", intel, {"rdmsr:"}, EXIT_TOO_FEW_ARGUMENTS},
        {"no CPUID", "no-cpuid\n", {}, EXIT_NO_CPUID},
        {"malformed machine", "no-such-statement\n", {}, EXIT_BAD_MACHINE},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replay(c.machine, c.args).status, c.status & 0xFF);
    }
}

}  // namespace
