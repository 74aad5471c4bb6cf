// Where the reader's input comes from and what it takes: files read in pieces, standard
// input as "-", and the limits on size, line length and memory that end any input at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "machine_text.h"
#include "replay.h"
#include "replay/machine_file.h"

namespace {

std::string write_temp(const std::string& text) {
    const std::string path = new_temp_file();
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) std::abort();
    return path;
}

std::string many_leaves(size_t cpus) {
    std::string text = "# the same leaves on many CPUs\n";
    for (size_t cpu = 0; cpu < cpus; ++cpu) {
        text += "CPU " + std::to_string(cpu) + ":\n";
        for (uint32_t l = 0; l < 20; ++l)
            text += "   " + leaf(l, 0, l, static_cast<uint32_t>(cpu), 0xC, 0xD);
        text += "msr 0x10 = " + std::to_string(cpu) + "   # a comment\n";
    }
    return text;
}

TEST(MachineFileInput, FileReadInPiecesIsTheTextReadWhole) {
    // 200 KB: lines cross the reader's 16 KiB pieces; the last one has no line end.
    const std::string text = many_leaves(100) + "tsc-mhz 2400";
    const std::string path = write_temp(text);
    machine_file whole;
    machine_file streamed;
    machine_file_error e{0, ""};
    ASSERT_TRUE(parse_machine_text(text, whole, e)) << e.line << ": " << e.reason;
    ASSERT_TRUE(read_machine_file(path.c_str(), streamed, e)) << e.line << ": " << e.reason;
    std::remove(path.c_str());
    ASSERT_EQ(streamed.cpus.size(), 100u);
    for (const auto& cpu : whole.cpus) {
        const recorded_cpu& other = streamed.cpus.at(cpu.first);
        ASSERT_EQ(other.leaves.size(), cpu.second.leaves.size());
        for (const auto& entry : cpu.second.leaves)
            EXPECT_EQ(other.leaves.at(entry.first).ebx, entry.second.ebx);
        EXPECT_EQ(other.msrs, cpu.second.msrs);
    }
    EXPECT_DOUBLE_EQ(streamed.tsc_mhz, 2400.0);
}

TEST(MachineFileInput, TooLongALineIsRefusedWithItsNumber) {
    machine_file m;
    machine_file_error e{0, ""};
    const std::string at_limit = "#" + std::string(MACHINE_FILE_MAX_LINE - 1, 'x');
    EXPECT_TRUE(parse_machine_text("trace\n" + at_limit + "\n", m, e)) << e.reason;
    EXPECT_FALSE(parse_machine_text("trace\n" + at_limit + "x\n", m, e));
    EXPECT_EQ(e.line, 2u);
    EXPECT_NE(e.reason.find("line longer than 1 MiB"), std::string::npos) << e.reason;
    // A bad token is quoted short, however long it is (the reason names the forms read too).
    EXPECT_FALSE(parse_machine_text(std::string(500000, 'q'), m, e));
    EXPECT_EQ(e.reason.find(std::string(41, 'q')), std::string::npos) << e.reason.substr(0, 200);
    EXPECT_LT(e.reason.size(), 250u) << e.reason.substr(0, 300);
}

#ifdef _WIN32
#define POSIX_SHELL_ONLY() GTEST_SKIP() << "needs a POSIX shell"
#else
#define POSIX_SHELL_ONLY() \
    do {                   \
    } while (false)
#endif

// Runs a shell command with $0 set to pyxite-replay.
replay_result shell(const std::string& command) {
    return run_child("/bin/sh", {"-c", command, PYXITE_REPLAY});
}

TEST(MachineFileInput, DashReadsStandardInput) {
    POSIX_SHELL_ONLY();
    const std::string path = test_path("machines/intel-8core-coffee-lake.txt");
    const replay_result piped = shell("cat '" + path + "' | \"$0\" - /s");
    const replay_result named = replay_file(path, {"/s"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, named.out);
    EXPECT_EQ(piped.err, named.err);

    const replay_result bad = shell("printf 'trace\\nbogus\\n' | \"$0\" - /s");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "pyxite-replay: -:2: unknown statement 'bogus'\n");
}

TEST(MachineFileInput, EndlessOrHugeInputEndsAtOnce) {
    POSIX_SHELL_ONLY();
    // A device that never ends and holds no line end.
    const replay_result zero = run_child(PYXITE_REPLAY, {"/dev/zero", "/s"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.out, "");
    EXPECT_EQ(zero.err,
              "pyxite-replay: /dev/zero:1: line longer than 1 MiB (the limit of the reader)\n");

    // A pipe of valid lines past the limit: refused at the line that passes it.
    const replay_result pipe = shell("yes '# a comment line' | \"$0\" - /s");
    EXPECT_EQ(pipe.status, 2);
    EXPECT_EQ(pipe.out, "");
    const uint64_t line = MACHINE_FILE_MAX_BYTES / 17 + 1;  // holds the first byte too many
    EXPECT_EQ(pipe.err, "pyxite-replay: -:" + std::to_string(line) +
                            ": input larger than 256 MiB (the limit of the reader)\n");

    // A file larger than the limit is refused before it is read (a sparse file: no disk).
    const std::string path = new_temp_file();
    const replay_result big = shell("truncate -s 300M '" + path + "' && \"$0\" '" + path + "' /s");
    std::remove(path.c_str());
    EXPECT_EQ(big.status, 2);
    EXPECT_EQ(big.err, "pyxite-replay: " + path +
                           ":0: file larger than 256 MiB (the limit of the reader)\n");
}

TEST(MachineFileInput, RunningOutOfMemoryIsAnError) {
    POSIX_SHELL_ONLY();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    // 64 MB of input: lines of 262144 MSR values, each line 2 MB once read; 300 MB in all
    // under a limit of 200 MB of address space.
    const replay_result r = shell(
        "ulimit -v 200000 && awk 'BEGIN { v = \"1\"; for (i = 0; i < 18; i++) v = v \" \" v;"
        " for (n = 0; n < 150; n++) printf \"msr %d = %s\\n\", n, v }' | \"$0\" - /s");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("pyxite-replay: -:", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(": out of memory\n"), std::string::npos) << r.err;
}

TEST(MachineFileInput, EscapeInABadLineReachesStandardErrorEscaped) {
    const replay_result r = replay("trace\n\x1b]0;owned\x07 = 1\n\x1b[2J\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":2: unknown statement '\\x1B]0;owned\\x07'\n"), std::string::npos)
        << r.err;
}

}  // namespace

// The common register line of each form is taken before its line is cut: it must end where
// the line feed is, after an optional CR, and count its line. Each text ends in a fault whose
// line number shows that every line before it was counted once.
TEST(MachineFileInput, RegisterLinesTakenWholeKeepTheirEndsAndNumbers) {
    struct Case {
        std::string text;
        uint64_t line;
        std::string reason;
        size_t leaves;  // of CPU 0, for a text read whole
    };
    const std::string l0 =
        "   0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69";
    const std::string l1 =
        "   0x00000001 0x00: eax=0x000306a9 ebx=0x02100800 ecx=0x7fbae3ff edx=0xbfebfbff";
    const std::string c0 = "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69";
    const std::string c4 = "CPUID 00000004: 1C004121-01C0003F-0000003F-00000000";
    const std::string a0 = "basic_cpuid[0]=0000000d 756e6547 6c65746e 49656e69";
    const std::string a1 = "basic_cpuid[1]=000306a9 02100800 7fbae3ff bfebfbff";
    // clang-format off
    const Case cases[] = {
        {"CPU 0:\n" + l0 + "\n" + l1 + "\n" + l1 + "\n",            4, "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0", 0},
        {"CPU 0:\r\n" + l0 + "\r\n" + l1 + "\r\n" + l1 + "\r\n",    4, "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0", 0},
        {"CPU 0:\n" + l0 + "\n" + l1 + " # one\n" + l1 + "\n",      4, "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0", 0},
        {"CPU 0:\n" + l0 + "\r\r\n" + l1,                            0, "", 2},   // CR CR, no line end
        {"------[ Logical CPU #0 ]------\r\n" + c0 + " [SL 00]\r\n" + c4 + " [SL 00]\r\n" + c4 + "\r\n" + c4 + "\r\n",
                                                                     0, "", 4},   // untagged: the next subleaves
        {"------[ Logical CPU #0 ]------\n" + c0 + "\n" + c0 + " [SL 01]\n" +
             "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69 [SL  01]\n",
                                                                     4, "second line for leaf 0x00000000 subleaf 0x00000001 on CPU 0, with other values than line 3", 0},
        {"_______________ Logical CPU #0 _______________\r\n" + a0 + "\r\n" + a1 + "\r\n" + a1 + "\r\n",
                                                                     0, "", 2},   // alike: kept once
        {"_______________ Logical CPU #0 _______________\n" + a0 + "\n" + a1 + "\nbasic_cpuid[1]=1 2 3 4\n",
                                                                     4, "leaf 0x00000001 subleaf 0x00000000 on CPU 0 given again with other values than line 3", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        machine_file m;
        machine_file_error e{0, ""};
        const bool ok = parse_machine_text(c.text, m, e);
        EXPECT_EQ(ok, c.reason.empty()) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_EQ(e.reason, c.reason) << c.text;
        if (ok) {
            EXPECT_EQ(m.cpus.at(0).leaves.size(), c.leaves) << c.text;
        }
    }
}
