// pyxite-replay --record on the machine the tests run on, against `cpuid -r` of the same
// machine: both replayed in safe mode print the same report, and the leaves both wrote are
// the same on every CPU. The recorder has the ring-0 library linked in; run by root it runs as
// nobody, without capabilities, so that no msr device opens: the recording reads no MSR.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "replay.h"
#include "replay/machine_file.h"

namespace {

namespace fs = std::filesystem;

// The program's path on PATH, or "" when it is not there.
std::string find_on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return "";
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate.string();
    }
    return "";
}

// A run of `program` that cannot open an msr device: as it is for an ordinary user, through
// setpriv as nobody for root. False when root has no setpriv.
bool unprivileged(std::string& program, std::vector<std::string>& args) {
#if !defined(_WIN32)
    if (geteuid() != 0) return true;
    const std::string setpriv = find_on_path("setpriv");
    if (setpriv.empty()) return false;
    args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               "--inh-caps=-all", "--bounding-set=-all", program});
    program = setpriv;
#else
    (void)program;
    (void)args;
#endif
    return true;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(RecordLive, ReplaysLikeTheCpuidDumpOfThisMachine) {
    const std::string cpuid_tool = find_on_path("cpuid");
    if (cpuid_tool.empty()) GTEST_SKIP() << "the cpuid tool (Debian package cpuid) is missing";

    // <temp>/<unique>.d/recorded.txt, written by whoever the recorder runs as.
    const std::string unique = new_temp_file();
    std::remove(unique.c_str());
    const fs::path dir = unique + ".d";
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::all);
    const fs::path recorded = dir / "recorded.txt";

    std::string to_file_program = PYXITE_REPLAY;
    std::vector<std::string> to_file_args = {"--record", recorded.string()};
    std::string to_stdout_program = PYXITE_REPLAY;
    std::vector<std::string> to_stdout_args = {"--record"};
    if (!unprivileged(to_file_program, to_file_args) ||
        !unprivileged(to_stdout_program, to_stdout_args)) {
        fs::remove_all(dir);
        GTEST_SKIP() << "run as root without setpriv: the recorder would read MSRs";
    }
    const child_result to_file = run_child(to_file_program, to_file_args);
    const child_result to_stdout = run_child(to_stdout_program, to_stdout_args);
    const child_result dump = run_child(cpuid_tool, {"-r"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    ASSERT_EQ(to_stdout.status, 0) << to_stdout.err;
    ASSERT_EQ(dump.status, 0) << dump.err;
    const fs::path dumped = dir / "cpuid.txt";
    write_text(dumped, dump.out);

    const std::string text = read_text(recorded);
    // The same recording both ways, but for the counter's rate, measured each time.
    const std::regex rate_line("\ntsc-mhz [0-9]+\\.[0-9]{3}\n");
    EXPECT_TRUE(std::regex_search(text, rate_line)) << text.substr(0, 200);
    EXPECT_EQ(std::regex_replace(to_stdout.out, rate_line, "\n"),
              std::regex_replace(text, rate_line, "\n"));
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "# recorded by pyxite-replay --record, without MSRs (no access to the msr driver)");

    const replay_result from_recording = replay_file(recorded.string(), {"/s"});
    const replay_result from_dump = replay_file(dumped.string(), {"/s"});
    EXPECT_EQ(from_recording.status, 0) << from_recording.err;
    EXPECT_EQ(from_dump.status, 0) << from_dump.err;
    EXPECT_EQ(from_recording.out, from_dump.out);

    // Leaf by leaf: every line both files have for a CPU is the same.
    machine_file mine;
    machine_file theirs;
    machine_file_error e{0, ""};
    ASSERT_TRUE(parse_machine_text(text, mine, e)) << e.line << ": " << e.reason;
    ASSERT_TRUE(parse_machine_text(dump.out, theirs, e)) << e.line << ": " << e.reason;
    EXPECT_EQ(mine.cpus.size(), theirs.cpus.size());
    size_t compared = 0;
    for (const auto& cpu : mine.cpus) {
        EXPECT_TRUE(cpu.second.msrs.empty());
        const auto other = theirs.cpus.find(cpu.first);
        if (other == theirs.cpus.end()) {
            ADD_FAILURE() << "CPU " << cpu.first << " is not in the cpuid dump";
            continue;
        }
        for (const auto& entry : cpu.second.leaves) {
            const auto same_key = other->second.leaves.find(entry.first);
            if (same_key == other->second.leaves.end()) continue;
            const cpuid_regs& a = entry.second;
            const cpuid_regs& b = same_key->second;
            EXPECT_TRUE(a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx)
                << "CPU " << cpu.first << std::hex << " leaf 0x" << (entry.first >> 32)
                << " subleaf 0x" << (entry.first & 0xFFFFFFFF);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0u);
    fs::remove_all(dir);
}

TEST(RecordLive, AFileThatCannotBeWrittenIsRefused) {
    // The file is opened before anything is read from the machine.
    const replay_result r = run_child(PYXITE_REPLAY, {"--record", "/nonexistent-dir/me.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "pyxite-replay: /nonexistent-dir/me.txt: No such file or directory\n");
}

TEST(RecordLive, MoreThanOneFileIsAUsageError) {
    const replay_result r = run_child(PYXITE_REPLAY, {"--record", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "pyxite-replay: too many arguments: b.txt\n"
              "usage: pyxite-replay MACHINE [ARG...]\n"
              "       pyxite-replay --record [FILE|-]\n");
}

}  // namespace
