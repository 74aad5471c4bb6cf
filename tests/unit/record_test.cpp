// The recorder, run in this process on recorded machines: which leaves and subleaves it
// writes, one section per CPU, the MSR lines where the ring-0 library gives access, and
// that a recording replays like the machine it was taken from.
#include "record/record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "machine_text.h"
#include "parsed_machine.h"
#include "pin_refusing_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"

namespace {

struct recording {
    std::string text;  // what the recorder wrote
    std::string err;   // the machine's trace
    int status;
    machine_file file;  // the text read back
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records `machine`, CPUs 0 .. cpu_count - 1.
recording record_on(std::unique_ptr<recorded_machine> machine, int32_t cpu_count,
                    record_scope scope = RECORD_EVERYTHING) {
    // Kept until the next recording, as the program keeps its machine to the end.
    static std::unique_ptr<recorded_machine> kept;
    kept = std::move(machine);
    ring0_library_t library = {};

    recording r{"", "", 0, machine_file()};
    testing::internal::CaptureStderr();
    r.status = record_machine(*kept, library, r.text, cpu_count, {}, scope);
    // A library that was bound is let go again.
    EXPECT_EQ(library.module, nullptr);
    r.err = testing::internal::GetCapturedStderr();
    machine_file_error e{0, ""};
    EXPECT_TRUE(parse_machine_text(r.text, r.file, e)) << e.line << ": " << e.reason;
    return r;
}

// Records the machine that `machine_text` describes, CPUs 0 .. cpu_count - 1.
recording record(const std::string& machine_text, int32_t cpu_count = 1,
                 record_scope scope = RECORD_EVERYTHING) {
    return record_on(std::make_unique<recorded_machine>(parsed(machine_text)), cpu_count, scope);
}

std::vector<uint32_t> subleaves_of(const recorded_cpu& cpu, uint32_t leaf) {
    std::vector<uint32_t> subs;
    for (const auto& entry : cpu.leaves)
        if (entry.first >> 32 == leaf) subs.push_back(static_cast<uint32_t>(entry.first));
    return subs;
}

bool same(const cpuid_regs& a, const cpuid_regs& b) {
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

struct walk_case {
    uint32_t leaf;
    std::vector<uint32_t> subleaves;
};

TEST(Record, WalksEachLeafWithSubleavesToItsEnd) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    const recording r = record(machine);
    ASSERT_EQ(r.status, 0);
    const recorded_cpu& cpu = r.file.cpus.at(0);
    // clang-format off
    const walk_case cases[] = {
        {0x00000004, {0, 1, 2, 3, 4}},                       // to the null cache entry
        {0x00000006, {0}},                                   // a leaf without subleaves
        {0x00000007, {0, 1, 2}},                             // subleaf 0 EAX = 2
        {0x0000000B, {0, 1, 2}},                             // to level type 0
        {0x0000000D, {0, 1, 2, 9, 0xB, 0xC, 0x20, 0x32}},    // XCR0 and IA32_XSS bits
        {0x0000000F, {0, 1}},                                // EDX bit 1
        {0x00000010, {0, 1, 2, 3}},                          // EBX bits 1..3, not bit 0
        {0x00000012, {0, 1, 2, 3, 4}},                       // to the invalid EPC entry
        {0x00000014, {0, 1}},                                // subleaf 0 EAX = 1
        {0x00000017, {0, 1, 2, 3}},                          // subleaf 0 EAX = 3
        {0x00000018, {0}},                                   // subleaf 0 EAX = 0
        {0x0000001D, {0, 1}},                                // max_palette 1
        {0x0000001F, {0, 1, 2, 3}},                          // to level type 0
        {0x00000020, {0}},                                   // subleaf 0 EAX = 0
        {0x00000023, {0, 1, 3}},                             // valid-subleaf bits 0, 1, 3
        {0x8000001D, {0, 1, 2}},                             // to the null cache entry
        {0x80000020, {0, 1, 2}},                             // EBX bits 1, 2
        {0x80000026, {0, 1, 2}},                             // to level type 0
    };
    // clang-format on
    for (const walk_case& c : cases)
        EXPECT_EQ(subleaves_of(cpu, c.leaf), c.subleaves) << std::hex << "leaf 0x" << c.leaf;

    // Every standard and extended leaf up to its maximum, nothing else, each as the machine
    // answers it.
    machine_file original;
    machine_file_error e{0, ""};
    ASSERT_TRUE(parse_machine_text(machine, original, e));
    for (uint32_t leaf = 0; leaf <= 0x23; ++leaf)
        EXPECT_EQ(cpu.leaves.count(leaf_key(leaf, 0)), 1u) << std::hex << "leaf 0x" << leaf;
    for (uint32_t leaf = 0x80000000; leaf <= 0x80000026; ++leaf)
        EXPECT_EQ(cpu.leaves.count(leaf_key(leaf, 0)), 1u) << std::hex << "leaf 0x" << leaf;
    size_t beyond_0 = 0;
    for (const walk_case& c : cases) beyond_0 += c.subleaves.size() - 1;
    EXPECT_EQ(cpu.leaves.size(), (0x23 + 1) + (0x26 + 1) + beyond_0);
    const auto& given = original.cpus.at(0).leaves;
    for (const auto& entry : cpu.leaves) {
        const auto it = given.find(entry.first);
        const cpuid_regs expected = it != given.end() ? it->second : cpuid_regs{0, 0, 0, 0};
        EXPECT_TRUE(same(entry.second, expected)) << std::hex << "key 0x" << entry.first;
    }
}

TEST(Record, WalksEndAtOnceWhereEveryAnswerIsZero) {
    const recording r = record(leaf0(0x23) + leaf(0x80000000, 0, 0x80000026, 0, 0, 0));
    const recorded_cpu& cpu = r.file.cpus.at(0);
    // clang-format off
    const walk_case cases[] = {
        {0x00000004, {0}},        // null entry first
        {0x00000007, {0}},
        {0x0000000B, {0}},        // level type 0 first
        {0x0000000D, {0, 1}},     // subleaf 1 always: the IA32_XSS components
        {0x0000000F, {0}},
        {0x00000010, {0}},
        {0x00000012, {0, 1, 2}},  // capabilities, attributes, then the invalid EPC entry
        {0x00000023, {0}},
        {0x8000001D, {0}},
        {0x80000020, {0}},
        {0x80000026, {0}},
    };
    // clang-format on
    for (const walk_case& c : cases)
        EXPECT_EQ(subleaves_of(cpu, c.leaf), c.subleaves) << std::hex << "leaf 0x" << c.leaf;
}

TEST(Record, WalksThatNeverEndStopAfter256Subleaves) {
    std::string machine = leaf0(7);
    for (uint32_t sub = 0; sub < 300; ++sub) machine += leaf(4, sub, 0x121, 0, 0, 0);
    machine += leaf(7, 0, 0xFFFFFFFF, 0, 0, 0);
    const recording r = record(machine);
    const recorded_cpu& cpu = r.file.cpus.at(0);
    EXPECT_EQ(subleaves_of(cpu, 4).size(), 256u);
    EXPECT_EQ(subleaves_of(cpu, 4).back(), 255u);
    EXPECT_EQ(subleaves_of(cpu, 7).size(), 256u);
}

TEST(Record, WithoutExtendedLeavesWritesNone) {
    // Leaf 0x80000000 answering below 0x80000000: no extended leaves at all.
    const recording r = record(leaf0(1) + leaf(0x80000000, 0, 0x00000001, 0, 0, 0));
    const recorded_cpu& cpu = r.file.cpus.at(0);
    EXPECT_EQ(cpu.leaves.size(), 2u);  // leaves 0 and 1
    EXPECT_EQ(cpu.leaves.count(leaf_key(0x80000000, 0)), 0u);
}

TEST(Record, OneSectionForEachCpuPinnedInTurn) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    const recording r = record("trace\n" + machine, 3);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("pin 0\n"), std::string::npos);
    EXPECT_LT(r.err.find("pin 0\n"), r.err.find("pin 1\n"));
    EXPECT_LT(r.err.find("pin 1\n"), r.err.find("pin 2\n"));
    ASSERT_EQ(r.file.cpus.size(), 3u);
    EXPECT_NE(r.text.find("\nCPU 0:\n"), std::string::npos);
    EXPECT_NE(r.text.find("\nCPU 2:\n"), std::string::npos);
    // Each CPU as it answers: CPU 1 has its own APIC ID; CPU 2 answers with CPU 0's lines.
    EXPECT_EQ(r.file.cpus.at(1).leaves.at(leaf_key(1, 0)).ebx, 0x01100800u);
    EXPECT_EQ(r.file.cpus.at(1).leaves.at(leaf_key(0xB, 0)).edx, 3u);
    EXPECT_EQ(r.file.cpus.at(2).leaves.at(leaf_key(1, 0)).ebx, 0x00100800u);
    EXPECT_EQ(r.file.cpus.at(2).leaves.size(), r.file.cpus.at(0).leaves.size());
}

struct msr_case {
    std::string settings;
    bool recorded;  // whether msr lines are written
};

TEST(Record, MsrLinesOnlyWhereTheLibraryOpensTheMsrDevice) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    // clang-format off
    const msr_case cases[] = {
        {"",                     true},
        {"ring0 iopl 1\n",       true},   // ports are not needed for MSRs
        {"platform 0\n",         true},
        {"ring0 absent\n",       false},
        {"ring0 missing rdmsr\n", false},
        {"ring0 missing munmapio\n", false},
        {"ring0 init -9\n",      false},  // no msr driver
        {"ring0 init -3\n",      false},  // no privilege
    };
    // clang-format on
    for (const msr_case& c : cases) {
        const recording r = record("trace\n" + c.settings + machine, 2);
        ASSERT_EQ(r.status, 0) << c.settings;
        for (const auto& cpu : r.file.cpus)
            EXPECT_EQ(cpu.second.msrs.size(), c.recorded ? recorded_msrs.size() : 0u)
                << c.settings << "CPU " << cpu.first;
        const std::string first_line = r.text.substr(0, r.text.find('\n'));
        EXPECT_EQ(first_line, c.recorded
                                  ? "# recorded by pyxite-replay --record, with the MSRs the "
                                    "report reads"
                                  : "# recorded by pyxite-replay --record, without MSRs (no "
                                    "access to the msr driver)")
            << c.settings;
        // Recording reads: no MSR written, no port touched, the I/O privilege left alone.
        for (const char* never : {"wrmsr", "iopl", "koutp", "kinp", "outb", "inb"})
            EXPECT_EQ(r.err.find(never), std::string::npos) << c.settings << never;
        // A library that was bound is let go again.
        const bool bound = c.settings.find("ring0 absent") == std::string::npos &&
                           c.settings.find("ring0 missing") == std::string::npos;
        EXPECT_EQ(r.err.find("call ioperm_exit 1") != std::string::npos, bound) << c.settings;
    }
}

// The modes that read only CPUID record this machine without the ring-0 library and without
// measuring the counter: the same leaves, nothing else, and nothing said about MSR access.
TEST(Record, ARecordingOfTheLeavesAloneLoadsNoLibraryAndMeasuresNoCounter) {
    const std::string machine =
        "trace\ntsc-mhz 2394.5\n" + read_text(test_path("machines/record-subleaves.txt"));
    const recording all = record(machine, 2);
    const recording leaves = record(machine, 2, RECORD_CPUID_ONLY);
    ASSERT_EQ(leaves.status, 0);
    EXPECT_EQ(leaves.text.substr(0, leaves.text.find('\n')),
              "# recorded by pyxite-replay --record, CPUID leaves only");
    EXPECT_EQ(leaves.text.find("tsc-mhz"), std::string::npos);
    ASSERT_EQ(leaves.file.cpus.size(), 2u);
    for (const auto& cpu : leaves.file.cpus) {
        EXPECT_TRUE(cpu.second.msrs.empty()) << "CPU " << cpu.first;
        const leaf_table& full = all.file.cpus.at(cpu.first).leaves;
        ASSERT_EQ(cpu.second.leaves.size(), full.size()) << "CPU " << cpu.first;
        for (const auto& leaf : full)
            EXPECT_TRUE(same(cpu.second.leaves.at(leaf.first), leaf.second))
                << "CPU " << cpu.first << " key " << std::hex << leaf.first;
    }
    for (const char* never : {"call ", "rdmsr", "sleep", "hint"})
        EXPECT_EQ(leaves.err.find(never), std::string::npos) << never << "\n" << leaves.err;
    // The full recording of the same machine started the library and measured the counter.
    EXPECT_NE(all.err.find("ioperm_init"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("sleep"), std::string::npos) << all.err;
}

TEST(Record, MsrValuesAreEachCpusOwn) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    const recording r = record(machine, 2);
    for (const uint32_t index : recorded_msrs) {
        ASSERT_EQ(r.file.cpus.at(0).msrs.count(index), 1u) << std::hex << index;
        ASSERT_EQ(r.file.cpus.at(1).msrs.count(index), 1u) << std::hex << index;
    }
    EXPECT_EQ(r.file.cpus.at(0).msrs.values(0x19C), std::vector<uint64_t>{0x88440000});
    EXPECT_EQ(r.file.cpus.at(1).msrs.values(0x19C), std::vector<uint64_t>{0x88450000});
    // CPU 1 reads what the machine answers it: CPU 0's line where it has none of its own.
    EXPECT_EQ(r.file.cpus.at(1).msrs.values(0x1A2), std::vector<uint64_t>{0x00640000});
    EXPECT_EQ(r.file.cpus.at(1).msrs.values(0x1A0), std::vector<uint64_t>{0});
}

TEST(Record, NoMsrLinesOnACpuWithoutMsrs) {
    // Leaf 1 EDX bit 5 clear.
    const recording r = record(leaf0(1) + leaf(1, 0, 0x543, 0, 0, 0x19f) + msr(0x19C, {1}));
    EXPECT_TRUE(r.file.cpus.at(0).msrs.empty());
}

TEST(Record, AProcessorWithoutCpuid) {
    const recording r = record("no-cpuid\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.file.no_cpuid);
    EXPECT_TRUE(r.file.cpus.empty());
}

TEST(Record, NoCpuRecordedIsAFailure) {
    const recording r = record(leaf0(1), 0);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.file.cpus.empty());
}

TEST(Record, ARecordingReplaysLikeTheMachineItWasTakenFrom) {
    const char* machines[] = {
        "machines/record-subleaves.txt",        "machines/live-epyc-kvm.txt",
        "machines/intel-8core-coffee-lake.txt", "machines/features-desktop-avx2.txt",
        "machines/intel-p3-no-ext.txt",         "machines/rise-easter-egg.txt",
    };
    for (const char* name : machines) {
        const std::string path = test_path(name);
        const std::string text = read_text(path);
        machine_file original;
        machine_file_error e{0, ""};
        ASSERT_TRUE(parse_machine_text(text, original, e)) << name;
        const int32_t cpus =
            original.cpus.empty() ? 1 : static_cast<int32_t>(original.cpus.rbegin()->first + 1);
        const recording r = record(text, cpus);
        const replay_result from_original = replay_file(path, {"/s"});
        const replay_result from_recording = replay(r.text, {"/s"});
        EXPECT_EQ(from_recording.status, from_original.status) << name;
        EXPECT_EQ(from_recording.out, from_original.out) << name;
    }
}

// The recorder's MSR list holds every MSR the report reads on the recorded-machine gallery.
TEST(Record, ItsMsrListCoversEveryMsrTheReportReads) {
    const std::regex read_line("rdmsr cpu=-?[0-9]+ 0x([0-9A-F]{8}) ->");
    const std::regex trace_line("^[ \t]*trace[ \t]*(#.*)?$");
    int reads = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test_path("machines"))) {
        if (entry.path().extension() != ".txt") continue;
        std::string text = read_text(entry.path().string());
        bool traced = false;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            traced = traced || std::regex_match(line, trace_line);
        if (!traced) text = "trace\n" + text;
        const replay_result r = replay(text);
        for (std::sregex_iterator it(r.err.begin(), r.err.end(), read_line), end; it != end; ++it) {
            const auto index = static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 16));
            ++reads;
            EXPECT_NE(std::find(recorded_msrs.begin(), recorded_msrs.end(), index),
                      recorded_msrs.end())
                << entry.path().filename().string() << std::hex << ": MSR 0x" << index;
        }
    }
    EXPECT_GT(reads, 0);
}

// A machine on which someone else moves the process: after the first `moved_walks` walks on
// a CPU, the process is found on another CPU than the one it was pinned to.
class moving_machine : public recorded_machine {
public:
    moving_machine(machine_file file, int moved_walks)
        : recorded_machine(std::move(file)), moved_walks_(moved_walks) {}
    int32_t current_cpu() override {
        const int32_t pinned = recorded_machine::current_cpu();
        // Asked before and after each walk: the answers after a walk are the moved ones.
        if (++asked_ % 2 == 0 && moved_walks_ > 0) {
            --moved_walks_;
            return pinned + 1;
        }
        return pinned;
    }

private:
    int moved_walks_;
    int asked_ = 0;
};

TEST(Record, ASectionIsWrittenOnlyWhenTheProcessStayedOnItsCpu) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    struct Case {
        int moved_walks;
        int status;
        bool cpu0_written;
    };
    // clang-format off
    const Case cases[] = {
        {0, RECORD_COMPLETE,   true},
        {4, RECORD_COMPLETE,   true},   // the fifth walk stays: that one is written
        {5, RECORD_INCOMPLETE, false},  // every walk moved: CPU 0 is left out, CPU 1 is not
    };
    // clang-format on
    for (const Case& c : cases) {
        const recording r =
            record_on(std::make_unique<moving_machine>(parsed(machine), c.moved_walks), 2);
        EXPECT_EQ(r.status, c.status) << c.moved_walks;
        EXPECT_EQ(r.file.cpus.count(0), c.cpu0_written ? 1u : 0u) << c.moved_walks;
        EXPECT_EQ(r.file.cpus.count(1), 1u) << c.moved_walks;
        // A CPU walked again has its section once.
        EXPECT_EQ(r.text.find("CPU 0:\n"), r.text.rfind("CPU 0:\n")) << c.moved_walks;
        const bool said = r.err.find("pyxite-replay: CPU 0: the process was moved") == 0;
        EXPECT_EQ(said, !c.cpu0_written) << r.err;
    }
}

TEST(Record, ACpuTheAffinityCallCannotNameIsLeftOutAndSaid) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    const recording r = record_on(std::make_unique<partly_pinned_machine>(parsed(machine)), 4);
    EXPECT_EQ(r.status, RECORD_INCOMPLETE);
    EXPECT_EQ(r.file.cpus.size(), 2u);
    EXPECT_EQ(r.file.cpus.count(0), 1u);
    EXPECT_EQ(r.file.cpus.count(3), 1u);
    // The offline CPU silently, the unnamed one like a CPU the process could not stay on.
    EXPECT_EQ(r.text.find("# CPU 1 "), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("# CPU 2 left out: the process could not stay on it\n"),
              std::string::npos);
    EXPECT_EQ(r.err,
              "pyxite-replay: CPU 2: the affinity call cannot name this CPU; its section is left "
              "out\n");
}

TEST(Record, ACpuThatCannotBePinnedIsLeftOut) {
    const std::string machine =
        "trace\ntsc-mhz 2394.5\n" + leaf0(1) + leaf(1, 0, 0x206A7, 0, 0, 0x10);  // EDX bit 4
    const std::string moved =
        "pyxite-replay: CPU 1: the process was moved to another CPU 5 times while reading it; "
        "its section is left out\n";
    struct Case {
        std::map<int32_t, pin_answer> pins;
        int status;
        std::vector<uint32_t> written;
        std::vector<int32_t> failed_pins;
        std::string note;  // "" for none
        std::string said;  // on stderr, "" for nothing
    };
    // clang-format off
    const Case cases[] = {
        // Refused: left out without a word, as a CPU outside the cpuset is.
        {{{0, PIN_REFUSED}},           RECORD_COMPLETE,   {1, 2}, {0, 0},          "", ""},
        // Reported done while the process stays away: five attempts, then left out.
        {{{1, PIN_NOT_HONOURED}},      RECORD_INCOMPLETE, {0, 2}, {1, 1, 1, 1, 1},
         "# CPU 1 left out: the process could not stay on it\n", moved},
        {{{0, PIN_REFUSED}, {1, PIN_REFUSED}, {2, PIN_REFUSED}},
                                       RECORD_NO_CPU,     {},     {0, 1, 2, 0, 1, 2}, "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        auto m = std::make_unique<pin_refusing_machine>(parsed(machine), c.pins);
        pin_refusing_machine& pins = *m;
        const recording r = record_on(std::move(m), 3);
        const std::string name = "failed pins " + std::to_string(c.failed_pins.size());
        EXPECT_EQ(r.status, c.status) << name;
        std::vector<uint32_t> written;
        for (const auto& cpu : r.file.cpus) written.push_back(cpu.first);
        EXPECT_EQ(written, c.written) << name;
        EXPECT_EQ(pins.failed_pins, c.failed_pins) << name;
        EXPECT_EQ(r.text.find("left out") != std::string::npos, !c.note.empty()) << r.text;
        if (!c.note.empty()) {
            EXPECT_NE(r.text.find(c.note), std::string::npos) << r.text;
        }
        EXPECT_EQ(r.err.find("pyxite-replay:") != std::string::npos, !c.said.empty()) << r.err;
        if (!c.said.empty()) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        }
        // The counter's rate is measured on the first CPU that could be pinned.
        const bool measured = c.status != RECORD_NO_CPU;
        EXPECT_EQ(r.text.find("tsc-mhz 2394.500\n") != std::string::npos, measured) << r.text;
        if (measured) {
            const std::string pin = "pin " + std::to_string(c.written[0]) + "\n";
            EXPECT_EQ(r.err.find("sleep 500\n"), r.err.find(pin) + pin.size()) << r.err;
        }
    }
}

// The ring-0 library tells a failed read through errno: EIO for a register the processor
// lacks, anything else for a read that could not be made.
int read_errno_of(uint32_t index) {
    switch (index) {
        case 0x1A0:
            return EIO;
        case 0x1A2:
            return EMFILE;
        case 0xC0010015:
            return ENXIO;
        default:
            return 0;
    }
}
uint64_t IOPERM_CALL failing_rdmsr(uint32_t index) {
    errno = read_errno_of(index);
    return errno == 0 ? 0x1234 : 0;
}

class failing_reads_machine : public recorded_machine {
public:
    using recorded_machine::recorded_machine;
    void* find_export(void* module, const char* name) override {
        void* address = recorded_machine::find_export(module, name);
        if (address != nullptr && std::string(name) == "rdmsr")
            return reinterpret_cast<void*>(&failing_rdmsr);
        return address;
    }
};

TEST(Record, AnMsrThatCouldNotBeReadIsNeverWrittenAsAValue) {
    const std::string machine = read_text(test_path("machines/record-subleaves.txt"));
    const recording r = record_on(std::make_unique<failing_reads_machine>(parsed(machine)), 1);
    EXPECT_EQ(r.status, RECORD_INCOMPLETE);
    const auto& msrs = r.file.cpus.at(0).msrs;
    EXPECT_EQ(msrs.size(), recorded_msrs.size() - 3);
    for (const uint32_t index : {0x1A0u, 0x1A2u, 0xC0010015u})
        EXPECT_EQ(msrs.count(index), 0u) << std::hex << index;
    EXPECT_EQ(msrs.values(0x198), std::vector<uint64_t>{0x1234});
    // An absent register replays as 0 without its line, as the live library reads it: a
    // comment, no failure. The others were lost: a comment with the first cause, and stderr.
    EXPECT_NE(r.text.find("   # absent, read as 0: 0x000001a0\n"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("   # not read (" + std::string(std::strerror(EMFILE)) +
                          "): 0x000001a2 0xc0010015\n"),
              std::string::npos)
        << r.text;
    EXPECT_EQ(r.err, "pyxite-replay: CPU 0: 2 MSRs could not be read (" +
                         std::string(std::strerror(EMFILE)) + "); they are left out\n");
}

TEST(Record, TheCounterRateIsMeasuredOnTheFirstCpuAllowed) {
    struct Case {
        std::string machine;
        std::string line;  // "" for none
    };
    const std::string with_tsc = leaf0(1) + leaf(1, 0, 0x206A7, 0, 0, 0x10);  // EDX bit 4
    const Case cases[] = {
        {"tsc-mhz 2394.5\n" + with_tsc, "tsc-mhz 2394.500\n"},
        {with_tsc, "tsc-mhz 1000.000\n"},  // the recorded machine's default rate
        {"tsc-mhz 2394.5\n" + leaf0(1) + leaf(1, 0, 0x543, 0, 0, 0), ""},  // no counter
    };
    for (const Case& c : cases) {
        const recording r = record("trace\n" + c.machine, 2);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text.find("tsc-mhz") != std::string::npos, !c.line.empty()) << c.machine;
        if (c.line.empty()) continue;
        EXPECT_NE(r.text.find("\n" + c.line), std::string::npos) << r.text;
        // One 500 ms sleep on CPU 0, before any section.
        EXPECT_EQ(r.err.find("pin 0\nsleep 500\n"), r.err.find("pin 0\n")) << r.err;
    }
    // The replay of a recording measures the speed of the machine it was taken from.
    const recording r = record(cases[0].machine);
    EXPECT_EQ(lines_with(replay(r.text).out, "TSC measured"),
              lines_with(replay(cases[0].machine).out, "TSC measured"));
}

}  // namespace
