// --level, --compare and --baseline: the comparison's lines and their order, the lines of
// machines of several kinds, and the modes' output and statuses on made-up machines and on
// the gallery's twins.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "machine_text.h"
#include "replay.h"
#include "survey/compare.h"

namespace {

// Leaf 1 ECX and EDX, leaf 7 EBX and 0x80000001 ECX/EDX of an x86-64-v3 processor, and the
// leaf 7 EBX bits v4 adds.
constexpr uint32_t V3_ECX = 1u | 1u << 9 | 1u << 12 | 1u << 13 | 1u << 19 | 1u << 20 | 1u << 22 |
                            1u << 23 | 1u << 26 | 1u << 27 | 1u << 28 | 1u << 29;
// Features of the base x86-64 level in leaf 1 EDX: fpu, cx8, cmov, mmx, fxsr, sse and sse2, in bit
// order.
constexpr uint32_t V1_EDX = 1u | 1u << 8 | 1u << 15 | 1u << 23 | 1u << 24 | 1u << 25 | 1u << 26;
// bmi1, avx2 and bmi2, in bit order. The tests below clear bit 5 or bit 8 to take avx2 or bmi2
// away.
constexpr uint32_t V3_LEAF7_EBX = 1u << 3 | 1u << 5 | 1u << 8;
// avx512f, avx512dq, avx512cd, avx512bw and avx512vl, in bit order.
constexpr uint32_t V4_LEAF7_EBX = 1u << 16 | 1u << 17 | 1u << 28 | 1u << 30 | 1u << 31;
constexpr uint32_t EXT_ECX = 0x21;      // lahf_lm, abm
constexpr uint32_t EXT_EDX = 1u << 29;  // lm

// One CPU section; `leaf7_ebx` and `leaf1_ecx` set its features.
std::string cpu(uint32_t n, uint32_t leaf7_ebx, uint32_t leaf1_ecx = V3_ECX) {
    // The CPU number goes into the APIC ID field, bits 31:24 of leaf 1 EBX, so CPUs of one kind
    // still differ there. The expected "CPUs 0,1" and "CPUs 2,3" groups hold only if that field
    // does not split a kind. Leaf 0x80000000 announces leaves up to 0x80000008, which covers the
    // 0x80000001 leaf that carries lahf_lm, abm and lm.
    return "CPU " + std::to_string(n) + ":\n" + leaf0(0xD) +
           leaf(1, 0, 0x000906A3, n << 24 | 0x00400800, leaf1_ecx, V1_EDX) +
           leaf(7, 0, 0, leaf7_ebx, 0, 0) + leaf(0x80000000, 0, 0x80000008, 0, 0, 0) +
           leaf(0x80000001, 0, 0, 0, EXT_ECX, EXT_EDX);
}

// CPUs 0 and 1 with AVX-512, CPUs 2 and 3 without: two kinds.
const std::string TWO_KINDS = cpu(0, V3_LEAF7_EBX | V4_LEAF7_EBX) +
                              cpu(1, V3_LEAF7_EBX | V4_LEAF7_EBX) + cpu(2, V3_LEAF7_EBX) +
                              cpu(3, V3_LEAF7_EBX);
// The names stand here in a different order from the bits: bw, cd, dq, vl after avx512f, where a
// baseline prints dq, cd, bw, vl.
const std::string V4_LACKS = "v4 lacks avx512f avx512bw avx512cd avx512dq avx512vl";

// Machine texts written to temporary files for one test, removed at its end.
class machine_files {
public:
    // The stream is a temporary, so the file is flushed and closed at the end of that statement,
    // before a child process can open the path. The object must outlive every run that uses a
    // returned path.
    std::string add(const std::string& text) {
        const std::string path = new_temp_file();
        std::ofstream(path, std::ios::binary) << text;
        paths_.push_back(path);
        return path;
    }
    // Runs on an early return from a failed ASSERT as well, so the files do not pile up.
    ~machine_files() {
        for (const std::string& p : paths_) std::remove(p.c_str());
    }

private:
    std::vector<std::string> paths_;
};

// Runs the replay program as a child process, so the tests see its real exit status, stdout and
// stderr.
replay_result run(const std::vector<std::string>& args) { return run_child(PYXITE_REPLAY, args); }

// Builds a feature set from pairs of word index and bits. The tests rely on unlisted words being
// zero: words({}) stands for a CPU without features. The index is not checked.
feature_words words(std::initializer_list<std::pair<int, uint32_t>> set) {
    feature_words f;
    for (const auto& s : set) f.words[static_cast<size_t>(s.first)] = s.second;
    return f;
}

TEST(CompareLines, NamedLossesThenNamedGainsThenUnnamedBits) {
    // Word 1 is leaf 1 EDX, word 4 leaf 7 EBX: fpu and avx2 in A only, bit 6 of leaf 7 EBX
    // (unnamed) in A only, sse2 and bit 10 of leaf 1 EDX (reserved) in B only; vme in both.
    const feature_words a = words({{1, 1u | 1u << 1}, {4, 1u << 5 | 1u << 6}});
    const feature_words b = words({{1, 1u << 1 | 1u << 10 | 1u << 26}});
    // Losses come before gains among the unnamed bits too: the lost bit of word 4 precedes the
    // gained bit of word 1. Bit 1 of word 1 is set on both sides, so vme gives no line.
    EXPECT_EQ(feature_differences(a, b),
              (std::vector<std::string>{"- fpu", "- avx2", "+ sse2", "- 0x7.0:ebx[6]",
                                        "+ 0x1.0:edx[10]"}));
    EXPECT_TRUE(feature_differences(a, a).empty());
}

TEST(CompareLines, KindByKindOrSaidWhereTheCountsDiffer) {
    // Each value holds a kind's CPU numbers and its features. The CPU numbers differ between the
    // kinds paired below, yet only features appear in the expected lines.
    const kind_features with_avx2 = {{0, 1}, words({{4, 1u << 5}})};
    const kind_features without = {{2, 3}, words({})};
    const kind_features sse2_avx2 = {{0}, words({{1, 1u << 26}, {4, 1u << 5}})};
    // Kinds are paired by position, not by best match: b holds the same two kinds in the other
    // order, and both pairs show a difference.
    EXPECT_EQ(machine_differences({with_avx2, without}, {without, with_avx2}, "a", "b"),
              (std::vector<std::string>{"kind 0: - avx2", "kind 1: + avx2"}));
    EXPECT_TRUE(machine_differences({with_avx2, without}, {with_avx2, without}, "a", "b").empty());
    // Two kinds against one: what all CPUs of each have, avx2 on every CPU of b only.
    EXPECT_EQ(machine_differences({with_avx2, without}, {sse2_avx2}, "a", "b"),
              (std::vector<std::string>{
                  "a has 2 kinds of CPU, b has 1: compared by the features all CPUs of each have",
                  "+ sse2", "+ avx2"}));
    // Swapping the counts checks the singular "1 kind" on the a side; only the heading line is
    // looked at.
    EXPECT_EQ(machine_differences({with_avx2}, {with_avx2, with_avx2}, "a", "b").front(),
              "a has 1 kind of CPU, b has 2: compared by the features all CPUs of each have");
}

// Plain --level prints a line for each machine and returns 0. With a level given, only machines
// below it are printed and the status is 1 if there is one.
TEST(LevelMode, TwoKindsShareTheLowerLevelAndEachHasItsOwn) {
    machine_files files;
    const std::string two = files.add(TWO_KINDS);
    const std::string v4 = files.add(cpu(0, V3_LEAF7_EBX | V4_LEAF7_EBX));
    // The machine's own level comes from what all its CPUs share, so two v4 CPUs beside two v3
    // CPUs give v3. The kinds follow, each with its CPUs and level.
    const std::string two_line = two + ": x86-64-v3 (" + V4_LACKS + "); kind 0 (CPUs 0,1): " +
                                 "x86-64-v4; kind 1 (CPUs 2,3): x86-64-v3 (" + V4_LACKS + ")\n";
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // The level may be written short or in full, and "--" ends the options. With --level=v4 the v4
    // machine is silent and only the two-kind one is told.
    const row rows[] = {
        {{"--level", two, v4}, 0, two_line + v4 + ": x86-64-v4\n"},
        {{"--level=v4", two, v4}, 1, two_line},
        {{"--level=x86-64-v4", v4}, 0, ""},
        {{"--level=v3", two, v4}, 0, ""},
        {{"--level=v1", two}, 0, ""},
        {{"--level=v4", "--", two}, 1, two_line},
    };
    for (const row& r : rows) {
        const replay_result result = run(r.args);
        EXPECT_EQ(result.status, r.status) << r.args[0] << " " << result.err;
        EXPECT_EQ(result.out, r.out) << r.args[0];
        EXPECT_EQ(result.err, "") << r.args[0];
    }
}

TEST(LevelMode, LacksByLevelAndErrors) {
    machine_files files;
    // Bit 27 of leaf 1 ECX has no name in the output, so it shows as 0x1.0:ecx[27]. Clearing it
    // alone drops the machine from v3 to v2.
    const std::string no_osxsave = files.add(cpu(0, V3_LEAF7_EBX, V3_ECX & ~(1u << 27)));
    // The bad value is on the second line of the text, which is why the expected error carries
    // ":2:".
    const std::string malformed = files.add("CPU 0:\n   0x00000000 0x00: eax=zz\n");
    const std::string no_cpuid = files.add("no-cpuid\n");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
        // Start of the expected stderr; an empty string means that stderr must be empty.
        std::string err_begins;
    };
    const row rows[] = {
        {{"--level", no_osxsave}, 0, no_osxsave + ": x86-64-v2 (v3 lacks 0x1.0:ecx[27])\n", ""},
        {{"--level=v4", no_osxsave},
         1,
         no_osxsave + ": x86-64-v2 (v4 lacks 0x1.0:ecx[27] " + V4_LACKS.substr(9) + ")\n",
         ""},
        {{"--level", no_cpuid},
         0,
         no_cpuid + ": not x86-64 (lacks lm cmov cx8 fpu fxsr mmx sse sse2)\n",
         ""},
        // An unreadable machine is told and the others still printed; the status is 2.
        {{"--level", malformed, no_osxsave},
         2,
         no_osxsave + ": x86-64-v2 (v3 lacks 0x1.0:ecx[27])\n",
         "pyxite-replay: " + malformed + ":2: "},
        {{"--level=v3", no_osxsave, "/nonexistent/m.txt"},
         2,
         no_osxsave + ": x86-64-v2 (v3 lacks 0x1.0:ecx[27])\n",
         "pyxite-replay: /nonexistent/m.txt:0: "},
        {{"--level=v9", no_osxsave}, 2, "", "pyxite-replay: --level: 'v9' is not a level"},
        {{"--level", "v3", no_osxsave},
         2,
         no_osxsave + ": x86-64-v2 (v3 lacks 0x1.0:ecx[27])\n",
         "pyxite-replay: v3:0: "},
    };
    for (const row& r : rows) {
        const replay_result result = run(r.args);
        EXPECT_EQ(result.status, r.status) << r.args[0] << " " << result.err;
        EXPECT_EQ(result.out, r.out) << r.args[0];
        // rfind with position 0 can match only at the start, so this is a prefix test. An empty
        // prefix matches any text, hence the separate check below.
        EXPECT_EQ(result.err.rfind(r.err_begins, 0), 0u) << result.err;
        if (r.err_begins.empty()) {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST(CompareMode, CmpsStatusesAndKindByKindLines) {
    machine_files files;
    const std::string two = files.add(TWO_KINDS);
    // The same two kinds, the first without BMI2 and the second with AVX-512F.
    const std::string other =
        files.add(cpu(0, (V3_LEAF7_EBX | V4_LEAF7_EBX) & ~(1u << 8)) +
                  cpu(1, (V3_LEAF7_EBX | V4_LEAF7_EBX) & ~(1u << 8)) +
                  cpu(2, V3_LEAF7_EBX | 1u << 16) + cpu(3, V3_LEAF7_EBX | 1u << 16));
    // This machine has exactly the features that both kinds of the two-kind machine share.
    const std::string one = files.add(cpu(0, V3_LEAF7_EBX));
    const std::string malformed = files.add("CPU 0:\n   0x00000000 0x00: eax=zz\n");
    struct row {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err_begins;
    };
    // Status 0 means equal, 1 different and 2 unreadable, with nothing on stdout for the last.
    // Swapping the files swaps the signs. Against the one-kind machine the shared features are
    // equal, so only the heading is printed, but the differing number of kinds still gives status
    // 1.
    const row rows[] = {
        {{"--compare", two, two}, 0, "", ""},
        {{"--compare", two, other}, 1, "kind 0: - bmi2\nkind 1: + avx512f\n", ""},
        {{"--compare", other, two}, 1, "kind 0: + bmi2\nkind 1: - avx512f\n", ""},
        {{"--compare", two, one},
         1,
         two + " has 2 kinds of CPU, " + one +
             " has 1: compared by the features all CPUs of each have\n",
         ""},
        {{"--compare", one, malformed}, 2, "", "pyxite-replay: " + malformed + ":2: "},
        {{"--compare", "/nonexistent/a.txt", one}, 2, "", "pyxite-replay: /nonexistent/a.txt:0: "},
    };
    for (const row& r : rows) {
        const replay_result result = run(r.args);
        // The first argument is the same in every row, so the two paths identify the failing one.
        EXPECT_EQ(result.status, r.status) << r.args[1] << " " << r.args[2] << " " << result.err;
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err.rfind(r.err_begins, 0), 0u) << result.err;
        if (r.err_begins.empty()) {
            EXPECT_EQ(result.err, "");
        }
    }
}

// Every gallery machine against itself and against its twin (the same leaves in another
// form): equal, nothing printed. The twin's dump form must not show as a feature.
TEST(CompareMode, GalleryMachinesEqualThemselvesAndTheirTwins) {
    std::vector<std::string> twins;
    for (const auto& entry : std::filesystem::directory_iterator(test_path("machines"))) {
        const std::string name = entry.path().filename().string();
        const size_t at = name.rfind("-twin.txt");
        // The suffix is 9 characters long and must end the name: "x-twin.txt" yields "x", whose
        // partner is "x.txt".
        if (at != std::string::npos && at + 9 == name.size()) twins.push_back(name.substr(0, at));
    }
    // Without this check an empty directory would let the loop below pass without comparing
    // anything.
    ASSERT_FALSE(twins.empty());
    for (const std::string& name : twins) {
        const std::string machine = test_path("machines/" + name + ".txt");
        const std::string twin = test_path("machines/" + name + "-twin.txt");
        // The twin is compared in both orders, so a feature seen in only one of the two forms
        // shows whichever side it is on.
        for (const auto& pair : {std::make_pair(machine, twin), std::make_pair(machine, machine),
                                 std::make_pair(twin, machine)}) {
            const replay_result r = run({"--compare", pair.first, pair.second});
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            EXPECT_EQ(r.out, "") << name;
        }
    }
}

TEST(BaselineMode, FeaturesEveryMachineHasAndTheirLevel) {
    machine_files files;
    const std::string two = files.add(TWO_KINDS);
    const std::string v4 = files.add(cpu(0, V3_LEAF7_EBX | V4_LEAF7_EBX));
    const std::string no_avx2 = files.add(cpu(0, V3_LEAF7_EBX & ~(1u << 5)));
    // Names run register by register in the order leaf 1 ECX, leaf 1 EDX, leaf 7 EBX, then
    // 0x80000001 ECX and EDX, by rising bit in each. Unlike in a comparison, the unnamed bit 27
    // keeps its place between xsave and avx instead of moving to the end.
    const std::string v3_line =
        "pni ssse3 fma cx16 sse4_1 sse4_2 movbe popcnt xsave 0x1.0:ecx[27] avx f16c fpu cx8 cmov "
        "mmx fxsr sse sse2 bmi1 avx2 bmi2 lahf_lm abm lm (x86-64-v3)\n";
    // The baseline of a single one-kind machine is its full feature list.
    const replay_result r4 = run({"--baseline", v4});
    EXPECT_EQ(r4.status, 0) << r4.err;
    EXPECT_EQ(r4.out,
              "pni ssse3 fma cx16 sse4_1 sse4_2 movbe popcnt xsave 0x1.0:ecx[27] avx f16c fpu cx8 "
              "cmov mmx fxsr sse sse2 bmi1 avx2 bmi2 avx512f avx512dq avx512cd avx512bw avx512vl "
              "lahf_lm abm lm (x86-64-v4)\n");
    // The second kind of the two-kind machine lacks AVX-512.
    const replay_result r3 = run({"--baseline", v4, two});
    EXPECT_EQ(r3.status, 0) << r3.err;
    EXPECT_EQ(r3.out, v3_line);
    // The third machine lacks only avx2 of the v3 set. bmi1 and bmi2 become neighbours in the
    // list, and the level falls to v2 although the other v3 features remain.
    const replay_result r2 = run({"--baseline", v4, two, no_avx2});
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_NE(r2.out.find(" bmi1 bmi2 "), std::string::npos) << r2.out;
    EXPECT_NE(r2.out.find(" (x86-64-v2)\n"), std::string::npos) << r2.out;
    // A machine that cannot be read leaves no baseline.
    const replay_result bad = run({"--baseline", v4, "/nonexistent/m.txt"});
    EXPECT_EQ(bad.status, 2);
    // Unlike --level, which still prints the readable machines, nothing is printed here even
    // though the first file is good.
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err.rfind("pyxite-replay: /nonexistent/m.txt:0: ", 0), 0u) << bad.err;
}

}  // namespace
