// The recorded-machine reader: what it accepts, what it refuses and how it says so,
// and how the recorded machine answers.
#include "hw/machine_file.h"

#include <gtest/gtest.h>

#include "hw/recorded.h"
#include "replay.h"

namespace {

struct refused_case {
    const char* text;
    unsigned line;
    const char* reason;  // a fragment of the reason
};

TEST(MachineFile, RefusesWithTheLineAndTheReason) {
    const refused_case cases[] = {
        {"bogus", 1, "unknown statement 'bogus'"},
        {"# fine\n\nMSR 0x10 = 1", 3, "unknown statement 'MSR'"},
        {"0x1 0x0: eax=1 ebx=2 ecx=3", 1, "malformed leaf line"},
        {"0x1 0x0 eax=1 ebx=2 ecx=3 edx=4", 1, "malformed leaf line"},
        {"0x1 0x0: ebx=1 eax=2 ecx=3 edx=4", 1, "expected eax="},
        {"0x1 0x0: eax=0x1g ebx=2 ecx=3 edx=4", 1, "malformed eax"},
        {"0x1 0x0: eax=0x ebx=2 ecx=3 edx=4", 1, "malformed eax"},
        {"0x1 0x0: eax=0x100000000 ebx=2 ecx=3 edx=4", 1, "too wide for eax"},
        {"0x100000000 0x0: eax=0 ebx=0 ecx=0 edx=0", 1, "too wide for leaf"},
        {"0x1 0x0: eax=0 ebx=0 ecx=0 edx=0\n0x1 0x00: eax=1 ebx=0 ecx=0 edx=0", 2,
         "second line for leaf 0x00000001 subleaf 0x00000000 on CPU 0"},
        {"CPU 1:\n0x1 0x0: eax=0 ebx=0 ecx=0 edx=0\nCPU 0:\nCPU 1:", 4, "second header for CPU 1"},
        {"CPU:\nCPU 0:", 2, "second header for CPU 0"},
        {"CPU 2147483648:", 1, "too wide for CPU number"},
        {"CPU x:", 1, "malformed CPU number"},
        {"CPU 1", 1, "malformed CPU header"},
        {"msr 0x10", 1, "malformed msr line"},
        {"msr 0x10 =", 1, "malformed msr line"},
        {"msr 0x100000000 = 1", 1, "too wide for MSR index"},
        {"msr 0x10 = 0x10000000000000000", 1, "too wide for MSR value"},
        {"msr 0x10 = 1\nmsr 16 = 2", 2, "second line for MSR 0x00000010 on CPU 0"},
        {"cyrix 0xFE = 0x100", 1, "too wide for cyrix value"},
        {"cyrix 0x100 = 1", 1, "too wide for cyrix register"},
        {"cyrix 0xFE = 1\ncyrix 254 = 2", 2, "second line for cyrix register"},
        {"tsc-mhz -100", 1, "malformed tsc-mhz"},
        {"tsc-mhz 1e3", 1, "malformed tsc-mhz"},
        {"tsc-mhz 100.", 1, "malformed tsc-mhz"},
        {"tsc-mhz", 1, "malformed tsc-mhz line"},
        {"tsc-mhz 100\ntsc-mhz 200", 2, "setting 'tsc-mhz' given twice"},
        {"tsc-start 0x10000000000000000", 1, "too wide for tsc-start"},
        {"platform 0x100000000", 1, "too wide for platform"},
        {"platform -2147483649", 1, "too wide for platform"},
        {"platform +1", 1, "malformed platform"},
        {"platform 1\nplatform 1", 2, "setting 'platform' given twice"},
        {"ring0 init 1\nring0 init 1", 2, "setting 'ring0 init' given twice"},
        {"ring0 iopl", 1, "malformed ring0 iopl line"},
        {"ring0 missing rdmsr\nring0 missing rdmsr", 2, "ring0 missing 'rdmsr' given twice"},
        {"ring0 missing outp", 1, "unknown ring0 export 'outp'"},
        {"ring0 present", 1, "unknown statement 'ring0 present'"},
        {"ring0 absent\nring0 absent", 2, "setting 'ring0 absent' given twice"},
        {"trace\ntrace", 2, "setting 'trace' given twice"},
        {"no-cpuid 1", 1, "malformed no-cpuid line"},
        {"Trace", 1, "unknown statement 'Trace'"},
    };
    for (const refused_case& c : cases) {
        machine_file m;
        machine_file_error e;
        EXPECT_FALSE(parse_machine_text(c.text, m, e)) << c.text;
        EXPECT_EQ(e.line, c.line) << c.text;
        EXPECT_NE(e.reason.find(c.reason), std::string::npos) << c.text << " -> " << e.reason;
    }
}

TEST(MachineFile, AcceptsTheSpellingsOfTheFormat) {
    const char* text =
        "  # a comment line\n"
        "0x00000000 0x00: eax=0x00000001 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\r\n"
        "1 0: eax = 0X906EA ebx= 0 ecx =0 edx=4294967295   # trailing comment\n"
        "\tCPU 3:\n"
        "0x4 0x1: eax=1 ebx=2 ecx=3 edx=4\n"
        "msr 0x1A0 = 1 0x2 3\n"
        "tsc-mhz 2400.5\n"
        "tsc-start 0xFFFFFFFFFFFFFFFF\n"
        "platform 4294967295\n"
        "ring0 init -0x1\n"
        "ring0 iopl -2147483648\n"
        "ring0 missing mmapio\n"
        "ring0 missing munmapio\n"
        "cyrix 0xFE=0x21\n";
    machine_file m;
    machine_file_error e;
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(1, 0)).eax, 0x906EAu);
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(1, 0)).edx, 0xFFFFFFFFu);
    EXPECT_EQ(m.cpus.at(3).leaves.at(leaf_key(4, 1)).edx, 4u);
    EXPECT_EQ(m.cpus.at(3).msrs.at(0x1A0), (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_DOUBLE_EQ(m.tsc_mhz, 2400.5);
    EXPECT_EQ(m.tsc_start, ~0ULL);
    EXPECT_EQ(m.platform, -1);
    EXPECT_EQ(m.ring0_init, -1);
    EXPECT_EQ(m.ring0_iopl, INT32_MIN);
    EXPECT_EQ(m.ring0_missing.size(), 2u);
    EXPECT_EQ(m.cyrix.at(0xFE), 0x21);
}

TEST(MachineFile, ErrorsReachStandardErrorWithStatus2) {
    const replay_result r = replay("trace\nplatform 1 2\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(":2: malformed platform line"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("pyxite-replay: " + temp_directory(), 0), 0u) << r.err;

    const replay_result missing = replay_file("/nonexistent/machine.txt");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("pyxite-replay: /nonexistent/machine.txt:0: cannot open", 0), 0u)
        << missing.err;
}

TEST(MachineFile, RealCpuidDumpIsAMachine) {
    machine_file m;
    machine_file_error e;
    EXPECT_TRUE(read_machine_file(test_path("machines/live-epyc-kvm.txt").c_str(), m, e))
        << e.line << ": " << e.reason;
    EXPECT_EQ(m.cpus.size(), 1u);
    EXPECT_EQ(m.cpus.at(0).leaves.at(leaf_key(0x8000001D, 3)).eax, 0x00038163u);
}

machine_file parsed(const char* text) {
    machine_file m;
    machine_file_error e;
    EXPECT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    return m;
}

TEST(RecordedMachine, CpuidFallsBackToCpu0ThenZero) {
    const machine_file f = parsed(
        "0x1 0x0: eax=1 ebx=1 ecx=1 edx=1\n"
        "CPU 2:\n"
        "0x1 0x0: eax=2 ebx=2 ecx=2 edx=2\n");
    recorded_machine m(f);
    EXPECT_EQ(m.cpuid(1, 0, 0, 0).eax, 1u);
    m.pin_to_cpu(2);
    EXPECT_EQ(m.cpuid(1, 0, 0xFFFF, 0xFFFF).eax, 2u);
    m.pin_to_cpu(7);
    EXPECT_EQ(m.cpuid(1, 0, 0, 0).eax, 1u);
    EXPECT_EQ(m.cpuid(1, 1, 0, 0).eax, 0u);
}

TEST(RecordedMachine, MsrListsAdvancePerCpuAndWritesStick) {
    const machine_file f = parsed(
        "msr 0x19C = 1 2 3\n"
        "CPU 1:\n"
        "msr 0x10 = 7\n");
    recorded_machine m(f);
    EXPECT_EQ(m.library_rdmsr(0x19C), 1u);
    EXPECT_EQ(m.library_rdmsr(0x19C), 2u);
    m.pin_to_cpu(1);
    EXPECT_EQ(m.library_rdmsr(0x19C), 1u);  // CPU 1 starts CPU 0's list afresh
    EXPECT_EQ(m.library_rdmsr(0x10), 7u);
    m.pin_to_cpu(0);
    EXPECT_EQ(m.library_rdmsr(0x19C), 3u);
    EXPECT_EQ(m.library_rdmsr(0x19C), 3u);  // the last value repeats
    EXPECT_EQ(m.library_rdmsr(0x10), 0u);   // CPU 1's line is not CPU 0's
    m.library_wrmsr(0x19C, 0x55);
    EXPECT_EQ(m.library_rdmsr(0x19C), 0x55u);
    m.pin_to_cpu(1);
    EXPECT_EQ(m.library_rdmsr(0x19C), 2u);  // the write was CPU 0's
}

TEST(RecordedMachine, TimeIsVirtual) {
    const machine_file f = parsed("tsc-mhz 2400.5\ntsc-start 0xFFFFFFFFFFFFFF00\n");
    recorded_machine m(f);
    EXPECT_EQ(m.rdtsc(), 0xFFFFFFFFFFFFFF00u);
    EXPECT_EQ(m.monotonic_ns(), 0u);
    m.sleep_ms(500);
    EXPECT_EQ(m.monotonic_ns(), 500000000u);
    // 2400.5 MHz for 500000 us, wrapping modulo 2^64.
    EXPECT_EQ(m.rdtsc(), 0xFFFFFFFFFFFFFF00u + 1200250000u);
}

TEST(RecordedMachine, CyrixRegistersThroughEitherPortPath) {
    const machine_file f = parsed("cyrix 0xFE = 0x31\n");
    recorded_machine m(f);
    m.port_out8(0x22, 0xFE);
    EXPECT_EQ(m.port_in8(0x23), 0x31);
    m.library_koutp(0x22, 0xC3, 1);
    EXPECT_EQ(m.library_kinp(0x23, 1), 0);  // a register no line sets reads 0
    m.library_koutp(0x22, 0xFE, 1);
    EXPECT_EQ(m.library_kinp(0x23, 1), 0x31);
}

}  // namespace
