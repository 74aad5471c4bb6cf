// pyxite-replay's own options, and the note it adds on standard error for a machine without
// MSR lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/pyxite.h"
#include "machine_text.h"
#include "replay.h"

namespace {

TEST(ReplayOptions, HelpNamesTheThreeFormsAndStandardInput) {
    for (const char* option : {"--help", "-h"}) {
        const replay_result r = run_child(PYXITE_REPLAY, {option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.err, "") << option;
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
    const replay_result report = replay_file(test_path("machines/no-cpuid.txt"));
    EXPECT_EQ(report.out.rfind(std::string("\nPyxite ") + PYXITE_VERSION + "\n", 0), 0u)
        << report.out;
}

namespace fs = std::filesystem;

// The names in a directory.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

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
        {{}, 2, usage, {}},
        {{"--"}, 2, usage, {}},
    };
    const std::string dir_base = new_temp_file();
    std::remove(dir_base.c_str());
    for (const auto& c : cases) {
        const fs::path dir = dir_base + ".d";
        fs::create_directories(dir);
        const replay_result r = run_child(PYXITE_REPLAY, c.args, dir.string());
        const std::string args = c.args.empty() ? "(none)" : c.args[0] + " ...";
        EXPECT_EQ(r.status, c.status) << args;
        EXPECT_EQ(r.out, "") << args;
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
    EXPECT_EQ(own.err, "");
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
        fs::remove_all(dir);
    }
}
#endif

TEST(ReplayOptions, NoteOnceWhenAFullReportHasNoMsrLines) {
    const std::string leaves = leaf0(1) + leaf(1, 0, 0x906EA, 0, 0, 0xBFEBFBFF);
    const std::string note =
        " has no msr lines: every MSR reads 0, so figures that come from MSRs, such as the "
        "turbo speed, are not the machine's\n";
    const struct {
        std::string machine;
        std::vector<std::string> args;
        bool noted;
    } cases[] = {
        {leaves, {}, true},
        {leaves, {"/s", "two arguments run the report"}, true},
        {leaves, {"/s"}, false},
        {leaves, {"rdmsr:10"}, false},
        {leaves, {"/?"}, false},
        {leaves + "msr 0x10 = 1\n", {}, false},
        {leaves + "ring0 absent\n", {}, false},  // the run ends after the banner
        {leaves + "ring0 init -1\n", {}, false},
        {"no-cpuid\n", {}, false},
    };
    for (const auto& c : cases) {
        const replay_result r = replay(c.machine, c.args);
        const std::string args = c.args.empty() ? "" : c.args[0];
        if (!c.noted) {
            EXPECT_EQ(r.err, "") << c.machine << args;
            continue;
        }
        EXPECT_EQ(r.err.rfind("pyxite-replay: " + temp_directory(), 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.find(" has no msr lines")), note);
    }
    // Standard output is what it is without the note: the golden reports hold it.
    const replay_result noted = replay(leaves);
    const replay_result quiet = replay(leaves + "msr 0x10 = 0\n");
    EXPECT_EQ(noted.out, quiet.out);
}

}  // namespace
