// pyxite.exe on the machine it runs on, with the stand-in ioperm.dll: the library search,
// the start messages, the MSR commands through the DLL's calling convention and the
// teardown at exit; and the Win32 side of the seam itself (pinning, clock).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "hw/live.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "driver/pyxite.h"
#include "replay.h"

namespace fs = std::filesystem;

namespace {

// The pyxite.exe built with the tests, or another build of it named by the environment
// variable PYXITE_LIVE_PROGRAM (the Windows job points the tests at its release build).
std::string live_program_file() {
    const char* other = std::getenv("PYXITE_LIVE_PROGRAM");
    return other != nullptr && other[0] != '\0' ? other : PYXITE_LIVE;
}

// Where each file of a case lies.
enum placement { NO_LIBRARY, BESIDE_PROGRAM, IN_WORKING_DIR };

// A copy of pyxite.exe in a directory of its own, run from a second directory; the stand-in
// and its answers file go into one of the two, or nowhere.
class live_program {
public:
    // The temporary file stays until the end and keeps the directory's name unique.
    live_program() : claim_(new_temp_file()) {
        root_ = fs::path(claim_).replace_extension(".dir");
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "cwd");
        fs::copy_file(live_program_file(), root_ / "bin" / "pyxite.exe");
    }
    ~live_program() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        fs::remove(claim_, ignored);
    }

    void place_library(placement where, const std::string& answers) {
        if (where == NO_LIBRARY) return;
        const fs::path dir = root_ / (where == BESIDE_PROGRAM ? "bin" : "cwd");
        fs::copy_file(PYXITE_STANDIN, dir / "ioperm.dll");
        if (answers.empty()) return;
        std::ofstream out(dir / "ioperm.txt", std::ios::binary);
        out << answers;
    }

    child_result run(const std::vector<std::string>& args) const {
        return run_child((root_ / "bin" / "pyxite.exe").string(), args, (root_ / "cwd").string());
    }

private:
    std::string claim_;
    fs::path root_;
};

// The start's messages, each after the banner.
// clang-format off
constexpr const char* LOAD_FAILED = "\nERROR: failed to load IOPERM.DLL library, check your system path.\n";
constexpr const char* NOT_SIGNED  = "\nERROR: IOPERM device driver is not digitally signed, turn off the enforcement.\n";
constexpr const char* NO_DRIVER   = "\nERROR: cannot open IOPERM device driver object.\n";
constexpr const char* NO_IOPL     = "\nERROR: failed to set iopl(3), it needs root privileges.\n";
// clang-format on

TEST(Win32Program, StartsThroughTheLibraryBesideIt) {
    struct Case {
        placement library;
        const char* answers;  // ioperm.txt; empty: no file
        std::vector<std::string> args;
        const char* after_banner;
        int status;
    };
    // clang-format off
    const Case cases[] = {
        {NO_LIBRARY,     "",                {"/s"},       LOAD_FAILED, 255},
        {IN_WORKING_DIR, "",                {"/s"},       LOAD_FAILED, 255},  // not searched there
        {BESIDE_PROGRAM, "ring0 init -8\n", {"/s"},       NOT_SIGNED,  255},
        {BESIDE_PROGRAM, "ring0 init 5\n",  {"/s"},       "\nERROR: unknown error code 5.\n", 255},
        {BESIDE_PROGRAM, "ring0 iopl 1\n",  {"rdmsr:10"}, NO_IOPL,     255},
        {BESIDE_PROGRAM, "platform x\n",    {"/s"},       NO_DRIVER,   255},  // answers refused
        {BESIDE_PROGRAM, "",                {"rdmsr:10"}, "\nMSR [00000010h] = 0000000000000000h\n", 0},
        {BESIDE_PROGRAM, "",                {"xyz"},      "",          0},
    };
    // clang-format on
    for (const Case& c : cases) {
        live_program program;
        program.place_library(c.library, c.answers);
        const child_result r = program.run(c.args);
        EXPECT_EQ(after_banner(r.out), c.after_banner) << c.answers << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.answers << c.args[0];
    }
}

TEST(Win32Program, BannerNamesTheCompiler) {
    live_program program;
    program.place_library(BESIDE_PROGRAM, "");
    const child_result r = program.run({"xyz"});
    const std::string title = std::string("\nPyxite ") + PYXITE_VERSION + "\nCompiled by GCC ";
    EXPECT_EQ(r.out.rfind(title, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n(Win9x/NT/64 compatability)\n"), std::string::npos) << r.out;
}

TEST(Win32Program, MsrCommandsPassSixtyFourBitValuesThroughTheLibrary) {
    struct Case {
        const char* answers;
        const char* arg;
        const char* after_banner;
    };
    // clang-format off
    const Case cases[] = {
        {"msr 0x10 = 0x0123456789ABCDEF\n", "rdmsr:10",
         "\nMSR [00000010h] = 0123456789ABCDEFh\n"},
        {"msr 0xC0000080 = 0xFFFFFFFF00000D01\n", "RDMSR:c0000080",
         "\nMSR [C0000080h] = FFFFFFFF00000D01h\n"},
        {"msr 0x1A0 = 0x840089\n", "wrmsr:1A0:1:1:16",
         "\nMSR [000001A0h] = 0000000000850089h\nverify:\nMSR [000001A0h] = 0000000000850089h\n"},
        {"", "wrmsr:199:8000000000001234",
         "\nMSR [00000199h] = 8000000000001234h\nverify:\nMSR [00000199h] = 8000000000001234h\n"},
    };
    // clang-format on
    for (const Case& c : cases) {
        live_program program;
        program.place_library(BESIDE_PROGRAM, c.answers);
        const child_result r = program.run({c.arg});
        EXPECT_EQ(after_banner(r.out), c.after_banner) << c.arg;
        EXPECT_EQ(r.status, 0) << c.arg;
    }
}

TEST(Win32Program, LibraryIsStartedInOrderAndStoppedAtExit) {
    live_program program;
    program.place_library(BESIDE_PROGRAM, "trace\nmsr 0x10 = 5\n");
    const child_result r = program.run({"rdmsr:10"});
    EXPECT_EQ(r.err,
              "call detect_nt_platform -> 2\n"
              "call ioperm_init -> 0\n"
              "call iopl 3 -> 0\n"
              "rdmsr cpu=0 0x00000010 -> 0x0000000000000005\n"
              "call ioperm_exit 1\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Win32Program, FailedStartRegistersNoTeardown) {
    live_program program;
    program.place_library(BESIDE_PROGRAM, "trace\nring0 iopl -1\n");
    const child_result r = program.run({"/s"});
    EXPECT_EQ(r.err, "call detect_nt_platform -> 2\ncall ioperm_init -> 0\ncall iopl 3 -> -1\n");
    EXPECT_EQ(r.status, 255);
}

// The affinity mask has one bit per pointer bit: CPU numbers wrap modulo 32 on the 32-bit
// build and modulo 64 on the 64-bit one. A mask beyond the system's CPUs is refused.
TEST(Win32Seam, PinningSetsOneBitModuloTheMaskWidth) {
    struct Case {
        int32_t cpu;
        uint32_t bit;
    };
    // clang-format off
    const std::vector<Case> narrow = {{0, 0}, {1, 1}, {16, 16}, {31, 31}, {32, 0}, {33, 1}, {-1, 31}};
    const std::vector<Case> wide   = {{0, 0}, {1, 1}, {16, 16}, {33, 33}, {48, 48}, {64, 0}, {65, 1}, {-1, 63}};
    // clang-format on
    DWORD_PTR saved = 0;
    DWORD_PTR system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &saved, &system));
    live_machine m;
    for (const Case& c : sizeof(DWORD_PTR) == 4 ? narrow : wide) {
        const DWORD_PTR expected = DWORD_PTR{1} << c.bit;
        const bool allowed = (expected & system) != 0;
        DWORD_PTR before = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &before, &system));
        EXPECT_EQ(m.pin_to_cpu(c.cpu), allowed ? 1 : 0) << c.cpu;
        DWORD_PTR now = 0;
        ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
        EXPECT_EQ(now, allowed ? expected : before) << c.cpu;
    }
    SetProcessAffinityMask(GetCurrentProcess(), saved);
}

TEST(Win32Seam, MonotonicClockCountsNanoseconds) {
    // A sleep of more than a second counts the counter's whole seconds too.
    for (const uint32_t ms : {100U, 1100U}) {
        live_machine m;
        const uint64_t t0 = m.monotonic_ns();
        m.sleep_ms(ms);
        const uint64_t t1 = m.monotonic_ns();
        EXPECT_GE(t1 - t0, (ms - 50) * 1000000ULL) << ms;
        EXPECT_LT(t1 - t0, (ms + 10000) * 1000000ULL) << ms;
    }
}

// The clock is the performance counter in nanoseconds, also where the count times 10^9 no
// longer fits 64 bits (a counter of 10 MHz gets there after half an hour of uptime).
TEST(Win32Seam, MonotonicClockIsThePerformanceCounterInNanoseconds) {
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    ASSERT_GT(frequency.QuadPart, 0);
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    live_machine m;
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const uint64_t ns = m.monotonic_ns();
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    const long double f = static_cast<long double>(frequency.QuadPart);
    const long double low = static_cast<long double>(before.QuadPart) * 1e9L / f;
    const long double high = static_cast<long double>(after.QuadPart) * 1e9L / f;
    EXPECT_GE(static_cast<long double>(ns), low - 1000.0L) << before.QuadPart;
    EXPECT_LE(static_cast<long double>(ns), high + 1000.0L) << after.QuadPart;
}

}  // namespace
