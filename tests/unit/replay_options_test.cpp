// pyxite-replay's own options, and the note it adds on standard error for a machine without
// MSR lines.
#include <gtest/gtest.h>

#include <string>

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
