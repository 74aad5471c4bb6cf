// pyxite-replay's own options, the notes it adds on standard error for what a machine
// lacks, and the file names in its messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/pyxite.h"
#include "machine_text.h"
#include "replay.h"

namespace {

#ifdef _WIN32
// GTEST_SKIP returns from the function it stands in, so the macro works only directly in a test
// body, before the steps that need POSIX.
#define POSIX_ONLY() GTEST_SKIP() << "file names of control characters need POSIX"
#else
#define POSIX_ONLY() \
    do {             \
    } while (false)
#endif

// A macro rather than a constant, because it is joined to the string literal before it at compile
// time.
#define FORMS_FOR_TESTS                                                                     \
    "not a machine file or a dump pyxite-replay reads: `cpuid -r`, register-list or array " \
    "dumps; see pyxite-replay --help\n"

TEST(ReplayOptions, HelpNamesTheThreeFormsAndStandardInput) {
    for (const char* option : {"--help", "-h"}) {
        const replay_result r = run_child(PYXITE_REPLAY, {option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
        // rfind with position 0 can match only at the start, so comparing its result with 0 tests
        // for a prefix without searching the whole text; the tests below use it the same way.
        EXPECT_EQ(r.out.rfind("usage: pyxite-replay MACHINE [ARG...]\n", 0), 0u) << r.out;
        for (const char* fragment : {"cpuid -r", "CPUID 00000001: 000306A9", "basic_cpuid[1]=",
                                     "- for\nstandard input", "256 MiB", "--record", "--version"})
            EXPECT_NE(r.out.find(fragment), std::string::npos) << option << ": " << fragment;
    }
}

TEST(ReplayOptions, VersionIsTheBannersVersion) {
    const replay_result r = run_child(PYXITE_REPLAY, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("pyxite-replay ") + PYXITE_VERSION + "\n");
    EXPECT_EQ(r.err, "");
    // replay_file may run another build, named by the environment variable, while run_child above
    // runs PYXITE_REPLAY; both must show the version the tests were compiled with. The banner
    // begins with an empty line, hence the line end before the title.
    const replay_result report = replay_file(test_path("machines/no-cpuid.txt"));
    EXPECT_EQ(report.out.rfind(std::string("\nPyxite ") + PYXITE_VERSION + "\n", 0), 0u)
        << report.out;
}

namespace fs = std::filesystem;

// The names in a directory.
std::vector<std::string> names_in(const fs::path& dir) {
    // Only the last part of each path is kept, and subdirectories are not entered. The iterator's
    // order is unspecified, which does no harm while callers expect at most one name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// Each row is a command line that must be refused with status 2, nothing on standard output and no
// file made. A fresh working directory for each row would reveal a file that --record created by
// mistake, such as one named -h.
TEST(ReplayOptions, CommandLineRows) {
    const std::string usage =
        "usage: pyxite-replay MACHINE [ARG...]\n"
        "       pyxite-replay --record [FILE|-]\n";
    const std::string option_h =
        "pyxite-replay: --record -h: that is an option; use ./-h for a file of that name\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // all of standard error; without a line end, how its one line begins
        std::vector<std::string> created;  // what the working directory holds after
    } cases[] = {
        {{"--record", "-h"}, 2, option_h, {}},
        {{"--record=-h"}, 2, option_h, {}},
        {{"--record", "--help"},
         2,
         "pyxite-replay: --record --help: that is an option; use ./--help for a file of that "
         "name\n",
         {}},
        {{"--record", "--version"},
         2,
         "pyxite-replay: --record --version: that is an option; use ./--version for a file of "
         "that name\n",
         {}},
        {{"--record", "-S"},
         2,
         "pyxite-replay: --record -S: that is an option; use ./-S for a file of that name\n",
         {}},
        {{"--record", ""}, 2, "pyxite-replay: --record: empty file name\n", {}},
        {{"--record="}, 2, "pyxite-replay: --record: empty file name\n", {}},
        {{"--bogus"},
         2,
         "pyxite-replay: unknown option '--bogus' (pyxite-replay --help lists them)\n",
         {}},
        {{"-x", "/s"},
         2,
         "pyxite-replay: unknown option '-x' (pyxite-replay --help lists them)\n",
         {}},
        {{"--record", "me.txt", "extra"},
         2,
         "pyxite-replay: too many arguments: extra\n" + usage,
         {}},
        {{"--record", "--", "me.txt", "extra"},
         2,
         "pyxite-replay: too many arguments: extra\n" + usage,
         {}},
        {{"--", "-m"}, 2, "pyxite-replay: -m:0: cannot open", {}},
        {{"--", "--bogus"}, 2, "pyxite-replay: --bogus:0: cannot open", {}},
        {{""}, 2, "pyxite-replay: '':0: cannot open: No such file or directory\n", {}},
        // What the line quotes cannot drive the terminal or break the line.
        {{"--bo\x1b[2Jgus"},
         2,
         "pyxite-replay: unknown option '--bo\\x1B[2Jgus' (pyxite-replay --help lists them)\n",
         {}},
        {{"--record", "me.txt", "\x1b]0;x\x07\n"},
         2,
         "pyxite-replay: too many arguments: \\x1B]0;x\\x07\\x0A\n" + usage,
         {}},
        {{"--record", "-\x1b"},
         2,
         "pyxite-replay: --record -\\x1B: that is an option; use ./-\\x1B for a file of that "
         "name\n",
         {}},
        {{}, 2, usage, {}},
        {{"--"}, 2, usage, {}},
    };
    // Only the unique name is wanted: the file goes, and each case creates and deletes a directory
    // of that name with .d added.
    const std::string dir_base = new_temp_file();
    std::remove(dir_base.c_str());
    for (const auto& c : cases) {
        const fs::path dir = dir_base + ".d";
        fs::create_directories(dir);
        const replay_result r = run_child(PYXITE_REPLAY, c.args, dir.string());
        const std::string args = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_EQ(r.out, "") << args;
        // Messages that end in the system's own words are given without their line end and matched
        // as a prefix, such as `-m:0: cannot open`. back() needs a non-empty text, which every row
        // has.
        if (c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err) << args;
        } else {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << args << ": " << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << args << ": " << r.err;
        }
        EXPECT_EQ(names_in(dir), c.created) << args;
        fs::remove_all(dir);
    }
}

TEST(ReplayOptions, ShortVersionAndMachinesThatLookLikeOptions) {
    const replay_result v = run_child(PYXITE_REPLAY, {"-V"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "pyxite-replay 2.24\n");
    EXPECT_EQ(v.err, "");

    // A machine file whose name begins with -: taken as one where it exists, and after --.
    const std::string dir_base = new_temp_file();
    std::remove(dir_base.c_str());
    const fs::path dir = dir_base + ".d";
    fs::create_directories(dir);
    fs::copy_file(test_path("machines/no-cpuid.txt"), dir / "-machine.txt");
    // The same program both ways: its banner tells when it was built.
    const std::string machine = test_path("machines/no-cpuid.txt");
    const replay_result expected = run_child(PYXITE_REPLAY, {machine, "/s"});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-machine.txt", "/s"},
          std::vector<std::string>{"--", "-machine.txt", "/s"}}) {
        const replay_result r = run_child(PYXITE_REPLAY, args, dir.string());
        EXPECT_EQ(r.status, expected.status) << args[0];
        EXPECT_EQ(r.out, expected.out) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
    // After MACHINE every word is the program's own, options or not.
    const replay_result own =
        run_child(PYXITE_REPLAY, {"-machine.txt", "--bogus", "-x"}, dir.string());
    // The two runs name the machine file by different paths, so equal standard error also means
    // that no message in it contains that path.
    EXPECT_EQ(own.err, run_child(PYXITE_REPLAY, {machine, "--bogus", "-x"}).err);
    EXPECT_EQ(own.err.find("unknown option"), std::string::npos) << own.err;
    EXPECT_EQ(own.out, run_child(PYXITE_REPLAY, {machine, "--bogus", "-x"}).out);
    fs::remove_all(dir);
}

#ifndef _WIN32
// The live recorder: --record=FILE, and -- for a FILE that begins with -.
TEST(ReplayOptions, RecordFileForms) {
    const std::string dir_base = new_temp_file();
    std::remove(dir_base.c_str());
    const struct {
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {{"--record=me.txt"}, "me.txt"},
        {{"--record", "--", "-h"}, "-h"},
        {{"--record", "--", "--record"}, "--record"},
    };
    for (const auto& c : cases) {
        const fs::path dir = dir_base + ".d";
        fs::create_directories(dir);
        const replay_result r = run_child(PYXITE_REPLAY, c.args, dir.string());
        EXPECT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.file;
        EXPECT_EQ(names_in(dir), std::vector<std::string>{c.file});
        std::ifstream in(dir / c.file);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first.rfind("# recorded by pyxite-replay --record", 0), 0u) << c.file;
        // The stream is still open here; POSIX lets an open file be removed, and this test is not
        // built on Windows.
        fs::remove_all(dir);
    }
}
#endif

// The notes pyxite-replay adds on standard error, each a line "pyxite-replay: FILE ...".
constexpr const char* NO_LEAF =
    " holds no CPUID leaf: the report describes a processor that answers 0 everywhere\n";
constexpr const char* NO_MSR =
    " has no msr lines: every MSR reads 0, so figures that come from MSRs, such as the turbo "
    "speed, are not the machine's\n";
// Recognized by its address further down, where the note of two arguments has to come just before
// this one, so rows must use this constant and not a copy of its text.
constexpr const char* NO_TSC =
    " has no tsc-mhz line: the measured speed is the default 1000 MHz, not the machine's\n";

// Used instead of replay where the expected message contains the path. Binary mode keeps line
// ends, byte-order marks and zero bytes as given. The stream closes on return, before a child
// reads the file, and the caller has to remove the file.
std::string write_temp(const std::string& text) {
    const std::string path = new_temp_file();
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) std::abort();
    return path;
}

TEST(ReplayOptions, NotesSayWhatAReplayLacks) {
    // Leaf 1 EDX bit 4: the processor has a time-stamp counter, and the full report measures it.
    const std::string leaves = leaf0(1) + leaf(1, 0, 0x906EA, 0, 0, 0xBFEBFBFF);
    // Differs from the value above in bit 4 alone: the lowest byte 0xFF has it set and 0xEF has it
    // clear.
    const std::string no_counter = leaf0(1) + leaf(1, 0, 0x906EA, 0, 0, 0xBFEBFBEF);
    const std::string msr_line = "msr 0x10 = 1\n";
    const std::string clock = "tsc-mhz 2400\n";
    // Notes are expected only where the run would use what is lacking: the full report on leaves
    // alone gets both, while /s, rdmsr:10 and /? on the same leaves get none. An empty machine
    // gets no clock note, because without leaf 1 there is no time-stamp counter to measure. The
    // notes stand in the order they are printed.
    const struct {
        std::string machine;
        std::vector<std::string> args;
        std::vector<const char*> notes;
    } cases[] = {
        {leaves, {}, {NO_MSR, NO_TSC}},
        {leaves, {"/s", "two arguments run the report"}, {NO_MSR, NO_TSC}},
        {leaves, {"/s"}, {}},
        {leaves, {"rdmsr:10"}, {}},
        {leaves, {"/?"}, {}},
        {leaves + msr_line, {}, {NO_TSC}},
        {leaves + clock, {}, {NO_MSR}},
        {leaves + msr_line + clock, {}, {}},
        {no_counter + msr_line, {}, {}},      // no measured line
        {leaves + "ring0 absent\n", {}, {}},  // the run ends after the banner
        {leaves + "ring0 init -1\n", {}, {}},
        {"no-cpuid\n", {}, {}},  // no leaf on purpose
        {"", {}, {NO_LEAF, NO_MSR}},
        {"", {"/s"}, {NO_LEAF}},
        {"# a failed `cpuid -r > x.txt` leaves no leaf line\n", {"/s"}, {NO_LEAF}},
        {msr_line + clock, {}, {NO_LEAF}},
        {"", {"rdmsr:10"}, {}},
        {"ring0 absent\n", {}, {}},
        {"\xEF\xBB\xBF" + leaves + msr_line + clock, {}, {}},  // a byte-order mark
    };
    for (const auto& c : cases) {
        const std::string path = write_temp(c.machine);
        const replay_result r = replay_file(path, c.args);
        std::remove(path.c_str());
        std::string expected;
        // The program's own note of two arguments comes during the run, before the note
        // of the clock that the run read.
        const std::string two_arguments =
            c.args.size() > 1 ? "pyxite-replay: 2 arguments: only a single one is looked at, so "
                                "the full report runs (MSRs included); /s works alone\n"
                              : "";
        // Builds the text in printing order. For `/s` with a second argument the row lists NO_MSR
        // and NO_TSC, so the result is NO_MSR, the note of two arguments, NO_TSC. Without a clock
        // note the extra note goes last; said keeps it from being added twice.
        bool said = false;
        for (const char* note : c.notes) {
            if (note == NO_TSC) expected += two_arguments, said = true;
            expected += "pyxite-replay: " + path + note;
        }
        if (!said) expected += two_arguments;
        const std::string args = c.args.empty() ? "" : " " + c.args[0];
        EXPECT_EQ(r.err, expected) << c.machine << args;
        // Refused command lines and machine files exit with 2 in these tests; a note must not turn
        // a run into a refusal.
        EXPECT_NE(r.status, 2) << c.machine << args;
    }
    // Standard output is what it is without the notes: the golden reports hold them.
    const replay_result noted = replay(leaves);
    // States outright what the notes say is assumed, MSR 0x10 as 0 and a clock of 1000 MHz, so the
    // run gets no note but must print the same report.
    const replay_result quiet = replay(leaves + "msr 0x10 = 0\n" + "tsc-mhz 1000\n");
    EXPECT_EQ(noted.out, quiet.out);
    const replay_result marked = replay("\xEF\xBB\xBF" + leaves, {"/s"});
    EXPECT_EQ(marked.out, replay(leaves, {"/s"}).out);
}

TEST(ReplayOptions, RefusalsOfWhatIsNoMachineSayWhichFormsAreRead) {
    const std::string forms =
        "not a machine file or a dump pyxite-replay reads: `cpuid -r`, register-list or array "
        "dumps; see pyxite-replay --help\n";
    const struct {
        // Texts with zero bytes are built with an explicit length, as a plain literal would end at
        // the first one. The 0x7F byte is a literal of its own because E is a hexadecimal digit
        // and `\x7FE` would be read as one escape.
        std::string text;
        // Begins with the number of the offending line, counted from 1: in `CPU 0:`, `trace`,
        // `bogus` it is 3. Unprintable bytes appear as \xNN with upper-case digits, and only one
        // byte-order mark is dropped, so a second one shows up in the quoted word.
        std::string refusal;  // after "pyxite-replay: FILE:"
    } cases[] = {
        // Decoded `cpuid` output, `x86info -r` output and a binary file.
        {"CPU:\n   vendor_id = \"GenuineIntel\"\n", "2: unknown statement 'vendor_id': " + forms},
        {"x86info v1.31pre\nFound 4 identical CPUs\n", "1: unknown statement 'x86info': " + forms},
        {std::string("\x7F"
                     "ELF\x02\x01\x01\x00\x00\n",
                     11),
         "1: unknown statement '\\x7FELF\\x02\\x01\\x01\\x00\\x00': a binary file (byte 0x7F "
         "in line 1), " +
             forms},
        {std::string("\x00\x01pyx\n", 6),
         "1: unknown statement '\\x00\\x01pyx': a binary file (byte 0x00 in line 1), " + forms},
        {"\xEF\xBB\xBFvendor_id = x\n", "1: unknown statement 'vendor_id': " + forms},
        // After a statement of the format, an unknown one is a typo: no word on other forms.
        {"trace\nbogus\n", "2: unknown statement 'bogus'\n"},
        {"CPU 0:\ntrace\nbogus\n0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\n",
         "3: unknown statement 'bogus'\n"},
        // The first statement decides, whatever follows it.
        {"bogus\n0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\n", "1: unknown statement 'bogus': " + forms},
        {"\xEF\xBB\xBF\xEF\xBB\xBFtrace\n",
         "1: unknown statement '\\xEF\\xBB\\xBFtrace': " + forms},
        // A known statement in other letter case is a machine file with a typo, first or not.
        {"Tsc-mhz 3000\n0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\n",
         "1: unknown statement 'Tsc-mhz' (statements are lower case: tsc-mhz)\n"},
        {"CPU 0:\nMSR 0x10 = 1\n", "2: unknown statement 'MSR' (statements are lower case: msr)\n"},
        {"0x0 0x0: eax=0 ebx=0 ecx=0 edx=0\nRING0 init -1\n",
         "2: unknown statement 'RING0' (statements are lower case: ring0)\n"},
    };
    for (const auto& c : cases) {
        const std::string path = write_temp(c.text);
        const replay_result r = replay_file(path, {"/s"});
        std::remove(path.c_str());
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        EXPECT_EQ(r.err, "pyxite-replay: " + path + ":" + c.refusal) << c.text;
    }
}

TEST(ReplayOptions, FileNamesInMessagesAreEscaped) {
    POSIX_ONLY();
    // Used as a prefix without a separator, so it has to end in one. The messages are expected to
    // show it unchanged, so it must hold no characters that get escaped.
    const std::string dir = temp_directory();
    const struct {
        std::string name;
        // Control characters and the byte 0xFF turn into \xNN, while a backslash and a space stay
        // as they are; the third name has both kinds.
        std::string shown;
    } cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"esc\x1b]0;title\x07.txt", "esc\\x1B]0;title\\x07.txt"},
        {"new\nline \\ tab\t\xff.txt", "new\\x0Aline \\ tab\\x09\\xFF.txt"},
    };
    for (const auto& c : cases) {
        // One path goes through three states: a file with an unknown statement gives a refusal,
        // the same file emptied gives a note, and a name that was never created gives an open
        // error. Each of these messages must escape the name.
        const std::string path = dir + "pyxite-name-" + c.name;
        {
            std::ofstream out(path, std::ios::binary);
            out << "bogus\n";
        }
        const replay_result refused = replay_file(path);
        EXPECT_EQ(refused.err, "pyxite-replay: " + dir + "pyxite-name-" + c.shown +
                                   ":1: unknown statement 'bogus': " FORMS_FOR_TESTS);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "";
        }
        // With /s an empty machine gets the note of missing leaves alone; the full report would
        // add the one of missing MSRs.
        const replay_result noted = replay_file(path, {"/s"});
        EXPECT_EQ(noted.err, "pyxite-replay: " + dir + "pyxite-name-" + c.shown + NO_LEAF);
        const replay_result missing = replay_file(path + ".gone");
        EXPECT_EQ(missing.err, "pyxite-replay: " + dir + "pyxite-name-" + c.shown +
                                   ".gone:0: cannot open: No such file or directory\n");
        std::remove(path.c_str());
    }
}

}  // namespace
