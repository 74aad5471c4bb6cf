// Per-CPU directories in hwloc-gather-cpuid's form: their lines, their file names, and the
// directory read as a machine by every mode of pyxite-replay.
#include "replay/cpu_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "machine_text.h"
#include "replay.h"
#include "replay/machine_file.h"

namespace {

namespace fs = std::filesystem;

// A new directory holding the given files, removed with the object.
class temp_directory_of {
public:
    explicit temp_directory_of(const std::map<std::string, std::string>& files)
        : path_(new_temp_file()) {
        fs::remove(path_);
        fs::create_directory(path_);
        for (const auto& file : files)
            std::ofstream(path_ + "/" + file.first, std::ios::binary) << file.second;
    }
    ~temp_directory_of() { fs::remove_all(path_); }
    temp_directory_of(const temp_directory_of&) = delete;
    temp_directory_of& operator=(const temp_directory_of&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

constexpr const char* TITLE = "# mask e[abcd]x => e[abcd]x\n";

// Two CPUs of a made-up Intel processor with leaf 4 and leaf 0xB, as the writer puts them.
std::string pu_file(unsigned apic) {
    return std::string(TITLE) +
           "1 0 0 0 0 => b 756e6547 6c65746e 49656e69\n"
           "1 1 0 0 0 => 306a9 " +
           std::to_string(apic) +  // a decimal digit reads as the same hexadecimal one
           "100800 7fbae3ff bfebfbff\n"
           "5 4 0 0 0 => 1c004121 1c0003f 3f 0\n"
           "5 4 0 1 0 => 1c004122 1c0003f 3f 0\n"
           "5 4 0 2 0 => 1c004143 1c0003f 1ff 0\n"
           "5 4 0 3 0 => 0 0 0 0\n"
           "5 b 0 0 0 => 1 2 100 " +
           std::to_string(apic) +
           "\n"
           "5 b 0 1 0 => 4 4 201 " +
           std::to_string(apic) +
           "\n"
           "1 80000000 0 0 0 => 80000008 0 0 0\n"
           "1 80000008 0 0 0 => 3024 0 0 0\n";
}

// The same two CPUs as a machine file.
std::string twin_text() {
    std::string text;
    for (unsigned cpu = 0; cpu < 2; ++cpu) {
        text += "CPU " + std::to_string(cpu) + ":\n" + leaf0(0xB) +
                leaf(1, 0, 0x306A9, cpu << 24 | 0x100800, 0x7FBAE3FF, 0xBFEBFBFF) +
                leaf(4, 0, 0x1C004121, 0x1C0003F, 0x3F, 0) +
                leaf(4, 1, 0x1C004122, 0x1C0003F, 0x3F, 0) +
                leaf(4, 2, 0x1C004143, 0x1C0003F, 0x1FF, 0) + leaf(4, 3, 0, 0, 0, 0) +
                leaf(0xB, 0, 1, 2, 0x100, cpu) + leaf(0xB, 1, 4, 4, 0x201, cpu) +
                leaf(0x80000000, 0, 0x80000008, 0, 0, 0) + leaf(0x80000008, 0, 0x3024, 0, 0, 0);
    }
    return text;
}

TEST(CpuDirectory, LinesAreReadOrRefusedWithTheReason) {
    struct row {
        const char* line;
        uint32_t leaf, subleaf, eax;  // what the line stores
        const char* reason;           // a fragment of the refusal; "" when read
    };
    const row rows[] = {
        {"1 0 0 0 0 => d 68747541 444d4163 69746e65", 0, 0, 0xD, ""},
        {"5 4 0 3 0 => fc1fc163 2c0003f 7fff 4", 4, 3, 0xFC1FC163, ""},
        {"1 7 0 1 0 => 400810 0 0 0", 7, 0, 0x400810, ""},  // ECX not set: sub-leaf 0
        {"b 1 ff ff ff => 1 0 0 0", 1, 0, 1, ""},           // EBX and EDX set: no matter
        {"  5\t4 0 2 0  =>  4143 1c0003f 7ff 0 \r", 4, 2, 0x4143, ""},
        {"1 3 0 0 0 => 000000003 0 0 0", 3, 0, 3, ""},  // nine digits, the value of eight
        {"1 3 0 0 0 => ffffffff 0 0 0 \r", 3, 0, 0xFFFFFFFF, ""},
        {"# a title", 0, 0, 0, ""},
        {"1 0 0 0 0 =>d 0 0 0", 0, 0, 0, "malformed line"},
        {"1 0 0 0 0 => d 0 0 0 1", 0, 0, 0, "malformed line"},
        {"1 0 0 0 0 => d 0 0 0 #", 0, 0, 0, "malformed line"},
        {"", 0, 0, 0, ""},
        {"1 0 0 0 0 d 68747541 444d4163 69746e65", 0, 0, 0, "malformed line: expected 'MASK"},
        {"1 0 0 0 => d 68747541 444d4163 69746e65", 0, 0, 0, "malformed line"},
        {"1 0 0 0 0 => d 68747541 444d4163", 0, 0, 0, "malformed line"},
        {"1 0 0 0 0 => d 68747541 444d4163 69746e65 0", 0, 0, 0, "malformed line"},
        {"1 0 0 0 0 => 0xd 0 0 0", 0, 0, 0, "malformed EAX '0xd': expected a hexadecimal"},
        {"1 0 0 g 0 => d 0 0 0", 0, 0, 0, "malformed input ECX 'g'"},
        {"1 100000000 0 0 0 => d 0 0 0", 0, 0, 0, "number too wide for input EAX"},
        {"1 0 0 0 0 => d 0 0 100000000", 0, 0, 0, "number too wide for EDX"},
        {"4 0 0 0 0 => d 0 0 0", 0, 0, 0, "mask '4' sets no leaf (its bit 0, EAX, is clear)"},
    };
    for (const row& r : rows) {
        recorded_cpu cpu;
        const std::string reason = cpu_directory_line(r.line, 1, cpu);
        if (r.reason[0] == '\0') {
            EXPECT_EQ(reason, "") << r.line;
            cpu.leaves.seal();
            if (r.eax != 0) {
                EXPECT_EQ(cpu.leaves.at(leaf_key(r.leaf, r.subleaf)).eax, r.eax);
            }
        } else {
            EXPECT_NE(reason.find(r.reason), std::string::npos) << r.line << " -> " << reason;
        }
    }
    // A line given twice: kept once when alike, refused with the first line's number when not.
    recorded_cpu cpu;
    EXPECT_EQ(cpu_directory_line("1 2 0 0 0 => feff01 f0 0 0", 4, cpu), "");
    EXPECT_EQ(cpu_directory_line("1 2 0 0 0 => feff01 f0 0 0", 5, cpu), "");
    EXPECT_EQ(cpu_directory_line("1 2 0 1 0 => feff01 f1 0 0", 6, cpu),
              "second line for leaf 0x00000002 subleaf 0x00000000, with other values than line 4");
}

// The writer's own lines are read in place on a short path; every line it takes, the general
// reading takes alike, and any other spelling is left to the general reading.
TEST(CpuDirectory, WriterLinesReadAlikeOnBothPaths) {
    struct row {
        const char* line;
        bool quick;  // whether the short path takes it
    };
    const row rows[] = {
        {"5 4 0 3 0 => fc1fc163 2c0003f 7fff 4", true},
        {"1 0 0 0 0 => d 68747541 444d4163 69746e65", true},
        {"1 80000008 0 0 0 => 3024 0 0 0", true},
        {"5 FFFFFFFF 0 1a 0 => FFFFFFFF A 0 1", true},  // upper case
        {"1 7 0 1 0 => 400810 0 0 0", true},            // ECX not set: sub-leaf 0
        {"f 1 ff ff ff => 0 0 0 0", true},
        {"1 0 0 0 0 => 0 0 0 0\r", false},  // a CR: the general reading
        {"1 0 0 0 0 => 0 0 0 0 ", false},
        {"1 0 0 0 0  => 0 0 0 0", false},
        {"1 0 0 0 0 =>  0 0 0 0", false},
        {" 1 0 0 0 0 => 0 0 0 0", false},
        {"1\t0 0 0 0 => 0 0 0 0", false},
        {"1 0 0 0 0 => 000000001 0 0 0", false},  // nine digits
        {"1 0 0 0 0 => 0 0 0 100000000", false},
        {"1 0 0 0 0 => 0x1 0 0 0", false},
        {"1 0 0 0 0 => 1g 0 0 0", false},
        {"1 0 0 0 0 => 0 0 0 1g", false},
        {"1 0 0 0 0 => 0 0 0", false},
        {"1 0 0 0 0 => 0 0 0 0 0", false},
        {"1 0 0 0 => 0 0 0 0 0", false},
        {"1 0 0 0 0 -> 0 0 0 0", false},
        {"1 0 0 0 0 =>", false},
        {"1 0 0 0 0 => 0 0 0 ", false},
        {"4 0 0 0 0 => 0 0 0 0", false},  // no leaf set: refused by the general reading
        {"# mask e[abcd]x => e[abcd]x", false},
        {"", false},
    };
    for (const row& r : rows) {
        const std::string text = std::string(r.line) + "\n";  // and the string's NUL after it
        recorded_cpu quick;
        const char* const end = quick_cpu_directory_line(text.c_str(), 7, quick);
        EXPECT_EQ(end != nullptr, r.quick) << r.line;
        recorded_cpu general;
        const std::string reason = cpu_directory_line(r.line, 7, general);
        if (end == nullptr) {
            EXPECT_TRUE(quick.leaves.empty()) << r.line;
            continue;
        }
        EXPECT_EQ(end, text.c_str() + text.size() - 1) << r.line;  // its line feed
        ASSERT_EQ(reason, "") << r.line;
        quick.leaves.seal();
        general.leaves.seal();
        ASSERT_EQ(quick.leaves.size(), 1U) << r.line;
        ASSERT_EQ(general.leaves.size(), 1U) << r.line;
        const auto& a = *quick.leaves.begin();
        const auto& b = *general.leaves.begin();
        EXPECT_EQ(a.first, b.first) << r.line;
        EXPECT_EQ(a.second.eax, b.second.eax) << r.line;
        EXPECT_EQ(a.second.ebx, b.second.ebx) << r.line;
        EXPECT_EQ(a.second.ecx, b.second.ecx) << r.line;
        EXPECT_EQ(a.second.edx, b.second.edx) << r.line;
    }
    // A leaf given again is the general reading's to judge.
    recorded_cpu cpu;
    const std::string line = "1 2 0 0 0 => feff01 f0 0 0\n";
    EXPECT_NE(quick_cpu_directory_line(line.c_str(), 1, cpu), nullptr);
    EXPECT_EQ(quick_cpu_directory_line(line.c_str(), 2, cpu), nullptr);
}

// Each number of the short path against strtoul: taken when it is 1 to 8 hexadecimal digits,
// with strtoul's value, as the leaf (a blank after it) and as EDX (the line feed after it).
TEST(CpuDirectory, WriterNumbersReadAsStrtoulReadsThem) {
    const char* const numbers[] = {"",         "0",        "7",        "f",         "F",
                                   "a0",       "Ab",       "306a9",    "1234567",   "12345678",
                                   "ffffffff", "FFFFFFFF", "00000000", "000000001", "100000000",
                                   "0x1",      "0X1",      "x1",       "1g",        "g",
                                   "-1",       "+1",       "1 ",       " 1",        "1\t"};
    for (const char* number : numbers) {
        const std::string word = number;
        const bool hex = !word.empty() && word.size() <= 8 &&
                         word.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
        const uint32_t value =
            hex ? static_cast<uint32_t>(std::strtoul(word.c_str(), nullptr, 16)) : 0;
        const std::string as_leaf = "1 " + word + " 0 0 0 => 0 0 0 0\n";
        const std::string as_edx = "1 0 0 0 0 => 0 0 0 " + word + "\n";
        recorded_cpu a;
        recorded_cpu b;
        EXPECT_EQ(quick_cpu_directory_line(as_leaf.c_str(), 1, a) != nullptr, hex) << as_leaf;
        EXPECT_EQ(quick_cpu_directory_line(as_edx.c_str(), 1, b) != nullptr, hex) << as_edx;
        if (!hex) continue;
        a.leaves.seal();
        b.leaves.seal();
        EXPECT_EQ(a.leaves.count(leaf_key(value, 0)), 1U) << as_leaf;
        EXPECT_EQ(b.leaves.at(0).edx, value) << as_edx;
    }
}

// The files are read one after the other into the same place: the end of each is its own,
// whether it ends in a line feed or not, after a larger file or not.
TEST(CpuDirectory, EachFileEndsWhereItsBytesEnd) {
    std::string large = TITLE;
    for (unsigned sub = 0; sub < 600; ++sub)  // more than one read's worth
        large += "5 4 0 " + std::to_string(sub) + " 0 => 1c004121 1c0003f 3f 0\n";
    large += "1 80000008 0 0 0 => 3024 0 0 12345678\n";
    const std::string cut = large.substr(0, large.size() - 5);  // "... 0 0 1234"
    const temp_directory_of dir({{"pu0", large}, {"pu1", cut}, {"pu2", cut + "\r\n"}});
    machine_file file;
    machine_file_error error;
    ASSERT_TRUE(read_machine_file(dir.path().c_str(), file, error))
        << error.entry << ":" << error.line << ": " << error.reason;
    ASSERT_EQ(file.cpus.size(), 3U);
    EXPECT_EQ(file.cpus.at(0).leaves.at(leaf_key(0x80000008, 0)).edx, 0x12345678U);
    EXPECT_EQ(file.cpus.at(1).leaves.at(leaf_key(0x80000008, 0)).edx, 0x1234U);
    EXPECT_EQ(file.cpus.at(2).leaves.at(leaf_key(0x80000008, 0)).edx, 0x1234U);
    for (const auto& cpu : file.cpus) EXPECT_EQ(cpu.second.leaves.size(), 601U) << cpu.first;
}

TEST(CpuDirectory, OnlyPuNIsACpusFile) {
    struct row {
        const char* name;
        bool cpu_file;
        uint32_t cpu;
        bool refused;
    };
    const row rows[] = {
        {"pu0", true, 0, false},
        {"pu17", true, 17, false},
        {"pu2147483647", true, 0x7FFFFFFF, false},
        {"hwloc-cpuid-info", false, 0, false},
        {"pu", false, 0, false},
        {"pubkey", false, 0, false},
        {".", false, 0, false},
        {"pu01", false, 0, true},
        {"pu3.bak", false, 0, true},
        {"pu2147483648", false, 0, true},
        {"pu99999999999999999999", false, 0, true},
    };
    for (const row& r : rows) {
        uint32_t cpu = 0;
        std::string reason;
        EXPECT_EQ(cpu_file_name(r.name, cpu, reason), r.cpu_file) << r.name;
        if (r.cpu_file) {
            EXPECT_EQ(cpu, r.cpu) << r.name;
        }
        EXPECT_EQ(!reason.empty(), r.refused) << r.name << " -> " << reason;
    }
}

// The directory is the machine its twin describes, for the report, the run as another CPU
// and the kinds.
TEST(CpuDirectory, ADirectoryIsTheMachineOfItsFiles) {
    const temp_directory_of dir({{"pu0", pu_file(0)},
                                 {"pu1", pu_file(1)},
                                 {"hwloc-cpuid-info", "Architecture: x86\n"},
                                 {"pux", "anything\n"}});
    const std::string twin = new_temp_file();
    std::ofstream(twin, std::ios::binary) << twin_text();
    struct run {
        std::vector<std::string> options;  // before the machine
        std::vector<std::string> args;     // after it
    };
    const run runs[] = {{{}, {"/s"}}, {{"--cpu", "1"}, {"/s"}}, {{"--kinds"}, {}}};
    for (const run& r : runs) {
        const auto with = [&r](const std::string& machine) {
            std::vector<std::string> args = r.options;
            args.push_back(machine);
            args.insert(args.end(), r.args.begin(), r.args.end());
            return replay_args(args);
        };
        const replay_result a = with(dir.path());
        const replay_result b = with(twin);
        const std::string label = r.options.empty() ? "the report" : r.options[0];
        EXPECT_EQ(a.status, 0) << label << ": " << a.err;
        EXPECT_EQ(a.err, "") << label;
        EXPECT_EQ(a.out, b.out) << label;
        EXPECT_NE(a.out, "") << label;
    }
    std::remove(twin.c_str());
    // A trailing separator names the files the same way.
    machine_file file;
    machine_file_error error;
    ASSERT_TRUE(read_machine_file((dir.path() + "/").c_str(), file, error)) << error.reason;
    EXPECT_EQ(file.cpus.size(), 2U);
    EXPECT_EQ(file.cpus.at(1).leaves.at(leaf_key(0xB, 1)).edx, 1U);
}

TEST(CpuDirectory, AFaultNamesItsFileAndLine) {
    std::string bad = pu_file(3);
    bad.replace(bad.find("5 4 0 1 0 =>"), 12, "5 4 0 1 0 ->");
    struct row {
        std::map<std::string, std::string> files;
        std::string place;  // after the directory's name
        const char* reason;
    };
    const row rows[] = {
        {{{"pu0", pu_file(0)}, {"pu3", bad}}, "/pu3:5", "malformed line: expected 'MASK"},
        {{{"pu1", pu_file(1)}, {"hwloc-cpuid-info", ""}},
         ":0",
         "a directory without pu0: not one of hwloc-gather-cpuid's per-CPU dumps"},
        {{}, ":0", "a directory without pu0"},
        {{{"pu0", pu_file(0)}, {"pu01", pu_file(1)}}, "/pu01:0", "not a CPU's file: expected puN"},
    };
    // A directory named as a CPU's file.
    const temp_directory_of with_dir({{"pu0", pu_file(0)}});
    fs::create_directory(with_dir.path() + "/pu1");
    const replay_result not_a_file = replay_args({with_dir.path(), "/s"});
    EXPECT_EQ(not_a_file.status, 2);
    EXPECT_EQ(not_a_file.err, "pyxite-replay: " + with_dir.path() + "/pu1:0: not a regular file\n");
    for (const row& r : rows) {
        const temp_directory_of dir(r.files);
        for (const char* option : {"", "--kinds"}) {
            std::vector<std::string> args;
            if (option[0] != '\0') args.push_back(option);
            args.push_back(dir.path());
            const replay_result got = replay_args(args);
            EXPECT_EQ(got.status, 2) << r.reason;
            EXPECT_EQ(got.out, "");
            EXPECT_EQ(got.err.rfind("pyxite-replay: " + dir.path() + r.place + ": " + r.reason, 0),
                      0U)
                << got.err;
        }
    }
}

}  // namespace
