// Thermal sensor line: Tjmax rules, the per-core sensor loop and its pinning.
#include "clocks/thermal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "machine_text.h"
#include "on_machine.h"
#include "pin_refusing_machine.h"
#include "replay.h"
#include "state/cpu_state.h"
#include "stdout_of.h"

namespace {

constexpr uint32_t EDX_MSR_FLAG = 1U << 5;
constexpr uint32_t EDX_HTT_FLAG = 1U << 28;

// An Intel processor with MSRs and the digital thermal sensor (leaf 6 EAX bit 0); with
// more than one core it reports them through the multi-threading flag and leaf 4.
std::string dts_machine(uint32_t signature, uint32_t cores = 1, uint32_t max_leaf = 6,
                        uint32_t leaf6_eax = 1) {
    const uint32_t edx = EDX_MSR_FLAG | (cores > 1 ? EDX_HTT_FLAG : 0);
    return leaf0(max_leaf) + leaf(1, 0, signature, 0, 0, edx) +
           leaf(4, 0, (cores - 1) << 26, 0, 0, 0) + leaf(6, 0, leaf6_eax, 0, 0, 0);
}

// clang-format off
const char* const E4600   = "Intel(R) Core(TM)2 Duo CPU     E4600  @ 2.40GHz";   // '4' at 32
const char* const E6600   = "Intel(R) Core(TM)2 Duo CPU     E6600  @ 2.40GHz";   // '6' at 32
const char* const BLANKED = " Intel(R) Core(TM)2 Duo CPU     E4600  @ 2.40GHz";  // 48 bytes
const char* const XEON    = "Intel(R) Xeon(R) CPU            5140  @ 2.33GHz";   // 'X' at 9
// clang-format on

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool is_thermal_access(const std::string& line) {
    return line.rfind("pin ", 0) == 0 || line.rfind("sleep ", 0) == 0 ||
           (line.rfind("rdmsr ", 0) == 0 && (line.find(" 0x000000EE ") != std::string::npos ||
                                             line.find(" 0x0000019C ") != std::string::npos ||
                                             line.find(" 0x000001A2 ") != std::string::npos));
}

struct thermal_trace_t {
    std::vector<std::string> lines;  // pins, sleeps and Tjmax/sensor reads, in order
    std::string next;                // the first trace line after them
};

// The accesses of the thermal report: after its own platform query (the second one of
// the run), up to the first access of another kind.
thermal_trace_t thermal_trace(const std::string& err) {
    thermal_trace_t t;
    const std::vector<std::string> lines = split_lines(err);
    int queries = 0;
    size_t i = 0;
    while (i < lines.size() && queries < 2)
        if (lines[i++].rfind("call detect_nt_platform", 0) == 0) ++queries;
    for (; i < lines.size() && is_thermal_access(lines[i]); ++i) t.lines.push_back(lines[i]);
    if (i < lines.size()) t.next = lines[i];
    return t;
}

std::string dts_line(const replay_result& r) {
    const std::vector<std::string> lines = lines_with(r.out, "DTS Tjmax");
    EXPECT_LE(lines.size(), 1U);
    return lines.empty() ? std::string() : lines[0];
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ThermalReport, TwoCoresEachReadOnItsOwnCore) {
    const std::string fixture = read_file(test_path("machines/thermal-two-cores.txt"));
    ASSERT_FALSE(fixture.empty());
    const replay_result r = replay(fixture + "trace\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dts_line(r), "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 62C");

    const thermal_trace_t t = thermal_trace(r.err);
    const std::vector<std::string> expected = {
        "pin 0",
        "sleep 64",
        "rdmsr cpu=0 0x0000019C -> 0x0000000088280000",
        "sleep 1",
        "pin 1",
        "sleep 64",
        "rdmsr cpu=1 0x0000019C -> 0x0000000008300000",  // not valid yet: read again
        "sleep 1",
        "rdmsr cpu=1 0x0000019C -> 0x0000000088260000",
        "sleep 1",
    };
    EXPECT_EQ(t.lines, expected);
    // Not pinned back: the power line reads its registers on the last core.
    EXPECT_EQ(t.next.rfind("rdmsr cpu=1 ", 0), 0U) << t.next;
}

// The loop does not look at the pin's result: where pinning to a core fails, the process
// stays where it was and that core's figure is read there, on the core before it.
TEST(ThermalReport, AFailedPinIsIgnored) {
    const std::string fixture = read_file(test_path("machines/thermal-two-cores.txt"));
    ASSERT_FALSE(fixture.empty());
    struct row {
        std::map<int32_t, pin_answer> pins;
        const char* line;
        int32_t left_on;
    };
    // clang-format off
    const row rows[] = {
        {{},                       "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 62C", 1},
        {{{1, PIN_REFUSED}},       "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 60C", 0},
        {{{1, PIN_NOT_HONOURED}},  "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 60C", 0},
    };
    // clang-format on
    for (const row& r : rows) {
        pin_refusing_machine* pins = nullptr;
        on_machine m(fixture, [&](machine_file file) {
            auto made = std::make_unique<pin_refusing_machine>(std::move(file), r.pins);
            pins = made.get();
            return made;
        });
        m.identify(VENDOR_INTEL, 0x306A9, 0, 7);  // standard leaves 0 to 6
        testing::internal::CaptureStdout();
        const int result = print_thermal_report(
            decode_thermal(m.state.signature, m.state.brand,
                           probe_thermal(m.access(), m.state.std_levels, m.state.signature,
                                         m.state.platform_kind, 2)));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0) << r.line;
        EXPECT_EQ(out, std::string(r.line) + "\n");
        EXPECT_EQ(pins->failed_pins.size(), r.pins.size()) << r.line;
        EXPECT_EQ(pins->current_cpu(), r.left_on) << r.line;
    }
}

TEST(ThermalReport, NothingWithoutLeafSixOrSensor) {
    struct row {
        const char* name;
        std::string machine;
    };
    const row rows[] = {
        {"highest leaf 5 (leaf 6 answered but not announced)", dts_machine(0x306A9, 2, 5)},
        {"leaf 6 EAX bit 0 clear", dts_machine(0x306A9, 2, 6, 0xFFFFFFFE)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const replay_result out = replay(r.machine + msr(0x19C, {0x88280000}) + "trace\n");
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(out.out.find("DTS Tjmax"), std::string::npos);
        EXPECT_EQ(out.out.find("Tj["), std::string::npos);
        EXPECT_TRUE(thermal_trace(out.err).lines.empty());
        EXPECT_EQ(out.err.find(" 0x0000019C "), std::string::npos);
    }
}

// The platform query decides how many cores are visited (0: one); the platform code
// of the start, its low 8 bits, decides whether to pin.
TEST(ThermalReport, PlatformDecidesLoopAndPinning) {
    struct row {
        const char* name;
        std::string machine;
        const char* line;
        std::vector<std::string> trace;
    };
    const std::string two_cores = dts_machine(0x306A9, 2) + msr(0x19C, {0x88280000, 0x88260000}) +
                                  "CPU 1:\n" + msr(0x19C, {0x88230000});
    const row rows[] = {
        {"platform 2 pins each core",
         two_cores + "platform 2\n",
         "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 65C",
         {"pin 0", "sleep 64", "rdmsr cpu=0 0x0000019C -> 0x0000000088280000", "sleep 1", "pin 1",
          "sleep 64", "rdmsr cpu=1 0x0000019C -> 0x0000000088230000", "sleep 1"}},
        {"platform 1 pins each core",
         two_cores + "platform 1\n",
         "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 65C",
         {"pin 0", "sleep 64", "rdmsr cpu=0 0x0000019C -> 0x0000000088280000", "sleep 1", "pin 1",
          "sleep 64", "rdmsr cpu=1 0x0000019C -> 0x0000000088230000", "sleep 1"}},
        {"platform 0: one core, not pinned",
         two_cores + "platform 0\n",
         "DTS Tjmax = 100C, core(s): Tj[0] = 60C",
         {"sleep 64", "rdmsr cpu=0 0x0000019C -> 0x0000000088280000", "sleep 1"}},
        {"platform 256: every core, never pinned",
         two_cores + "platform 256\n",
         "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 62C",
         {"sleep 64", "rdmsr cpu=0 0x0000019C -> 0x0000000088280000", "sleep 1", "sleep 64",
          "rdmsr cpu=0 0x0000019C -> 0x0000000088260000", "sleep 1"}},
        {"no cores: the header alone",
         leaf0(6, AMD_VENDOR) + leaf(1, 0, 0x00000F48, 0, 0, EDX_MSR_FLAG | EDX_HTT_FLAG) +
             leaf(6, 0, 1, 0, 0, 0),
         "DTS Tjmax = 100C, core(s):",
         {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const replay_result out = replay(r.machine + "trace\n");
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(dts_line(out), r.line);
        EXPECT_NE(out.out.find(std::string(r.line) + "\n"), std::string::npos);
        EXPECT_EQ(thermal_trace(out.err).lines, r.trace);
    }
}

// Tjmax from the signature, MSR 0xEE bit 30, the brand string and MSR 0x1A2 bits 23:16.
TEST(ThermalReport, TjmaxRules) {
    struct row {
        uint32_t signature;
        const char* brand;  // nullptr: no brand leaves
        uint64_t msr_ee;
        int tjmax;
        const char* reads;  // the Tjmax MSRs read: "", "EE" or "1A2"
    };
    const uint64_t bit30 = 1ULL << 30;
    const uint64_t all_but_30 = ~bit30;
    // clang-format off
    const row rows[] = {
        {0x000006F2, E6600,   bit30,      100, ""},     // model 0xF below stepping 4: no MSR
        {0x000006F4, E6600,   bit30,       85, "EE"},
        {0x000006FB, nullptr, bit30,       85, "EE"},
        {0x000006F4, E6600,   all_but_30, 100, "EE"},
        {0x000006E8, XEON,    bit30,       85, "EE"},   // model 0xE, any stepping
        {0x000006E0, nullptr, all_but_30, 100, "EE"},
        {0x000006F6, E4600,   bit30,      100, "EE"},   // the brand test overrides the 85
        {0x000006E8, E4600,   bit30,      100, "EE"},
        {0x000006F6, BLANKED, bit30,      100, "EE"},   // positions count after the blanks
        {0x000006D8, E4600,   bit30,      100, ""},     // other extended-model-0 parts
        {0x00000F29, nullptr, bit30,      100, ""},
        {0x000106E5, nullptr, bit30,      105, "1A2"},
        {0x000106A5, nullptr, 0,          105, "1A2"},
        {0x000106F1, nullptr, 0,          105, "1A2"},
        {0x000106E5, E4600,   0,          105, "1A2"},  // MSR 0x1A2 comes after the brand test
        {0x00020655, nullptr, 0,          105, "1A2"},
        {0x000206A7, nullptr, 0,          105, "1A2"},
        {0x000206C2, nullptr, 0,          105, "1A2"},
        {0x00010676, nullptr, bit30,      100, ""},     // extended model 1, model 7
        {0x00010FE0, nullptr, bit30,      100, ""},     // family 0xF
        {0x000206D7, nullptr, bit30,      100, ""},     // extended model 2, model 0xD
        {0x000206E6, nullptr, bit30,      100, ""},
        {0x000306A9, nullptr, bit30,      100, ""},     // extended model 3 and later
        {0x000506E3, nullptr, bit30,      100, ""},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "signature " << r.signature << ", brand "
                                        << (r.brand != nullptr ? r.brand : "none"));
        const std::string machine =
            dts_machine(r.signature) + (r.brand != nullptr ? brand_leaves(r.brand) : "") +
            msr(0xEE, {r.msr_ee}) + msr(0x1A2, {0x00690000}) + msr(0x19C, {0}) + "trace\n";
        const replay_result out = replay(machine);
        ASSERT_EQ(out.status, 0) << out.err;
        const std::string t = std::to_string(r.tjmax);
        EXPECT_EQ(dts_line(out), "DTS Tjmax = " + t + "C, core(s): Tj[0] = " + t + "C");

        std::string reads;
        for (const std::string& line : thermal_trace(out.err).lines) {
            if (line.find(" 0x000000EE ") != std::string::npos) reads += "EE";
            if (line.find(" 0x000001A2 ") != std::string::npos) reads += "1A2";
        }
        EXPECT_EQ(reads, r.reads);
    }
}

// One core's sensor: MSR 0x19C low 32 bits, bit 31 valid, bits 22:16 the readout.
TEST(ThermalReport, SensorReadsUntilValid) {
    struct row {
        const char* name;
        std::initializer_list<uint64_t> values;
        int temperature;
        int reads;
        int waits;  // 1 ms sleeps
    };
    // clang-format off
    const row rows[] = {
        {"valid at once",                 {0x88280000},              60,   1,   1},
        {"zero: margin 0, no wait",       {0},                       100,  1,   0},
        {"high half only reads as zero",  {0xFFFFFFFF00000000},     100,  1,   0},
        {"valid on the third read",       {0x00300000, 0x00310000, 0x80280000}, 60, 3, 3},
        {"zero after an invalid reading", {0x00300000, 0},           100,  2,   1},
        {"never valid: the 200th counts", {0x00300000, 0x00280000},  60,   200, 200},
        {"readout above Tjmax",           {0x807F0000},              -27,  1,   1},
        {"bits above 22 ignored",         {0xFFFF0000},              -27,  1,   1},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const replay_result out =
            replay(dts_machine(0x000306A9) + msr(0x19C, r.values) + "trace\n");
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(dts_line(out),
                  "DTS Tjmax = 100C, core(s): Tj[0] = " + std::to_string(r.temperature) + "C");
        int reads = 0, waits = 0;
        for (const std::string& line : thermal_trace(out.err).lines) {
            if (line.find(" 0x0000019C ") != std::string::npos) ++reads;
            if (line == "sleep 1") ++waits;
        }
        EXPECT_EQ(reads, r.reads);
        EXPECT_EQ(waits, r.waits);
    }
}

// The decoder and the printer on literal readings: the result, the Tjmax rules with the
// registers a rule does not read set to all ones, and the line.
TEST(ThermalDecoders, EveryRule) {
    constexpr uint64_t ALL = ~0ULL;
    struct decoder_case {
        const char* name;
        uint32_t signature;
        const char* brand;
        thermal_probe registers;
        int result;
        const char* line;
    };
    // clang-format off
    const decoder_case cases[] = {
        {"no leaf 6",                  0x000306A9, "",      {2, false, 1, ALL, ALL, {40}},    -1, ""},
        {"no sensor",                  0x000306A9, "",      {2, true, 0xFFFFFFFE, ALL, ALL, {40}}, -2, ""},
        {"model 0xF stepping 2",       0x000006F2, E4600,   {2, true, 1, ALL, ALL, {40}},     0, "DTS Tjmax = 100C, core(s): Tj[0] = 60C\n"},
        {"model 0xE, bit 30 set",      0x000006E8, E6600,   {2, true, 1, 1ULL << 30, ALL, {40}}, 0, "DTS Tjmax = 85C, core(s): Tj[0] = 45C\n"},
        {"model 0xF stepping 4, clear",0x000006F4, E6600,   {2, true, 1, ~(1ULL << 30), ALL, {40}}, 0, "DTS Tjmax = 100C, core(s): Tj[0] = 60C\n"},
        {"brand overrides the 85",     0x000006F6, E4600,   {2, true, 1, 1ULL << 30, ALL, {40}}, 0, "DTS Tjmax = 100C, core(s): Tj[0] = 60C\n"},
        {"Nehalem: target 23:16",      0x000106A5, XEON,    {2, true, 1, ALL, 0xFF5AFFFF, {40, 38}}, 0,
         "DTS Tjmax = 90C, core(s): Tj[0] = 50C, Tj[1] = 52C\n"},
        {"ext. model 2, model 0xC",    0x000206C2, "",      {2, true, 1, ALL, 0x00550000, {0}}, 0, "DTS Tjmax = 85C, core(s): Tj[0] = 85C\n"},
        {"ext. model 2, model 0xD",    0x000206D7, "",      {2, true, 1, ALL, ALL, {40, 38}}, 0,
         "DTS Tjmax = 100C, core(s): Tj[0] = 60C, Tj[1] = 62C\n"},
        {"ext. model 3",               0x000306A9, E4600,   {2, true, 1, ALL, ALL, {127}},    0, "DTS Tjmax = 100C, core(s): Tj[0] = -27C\n"},
        {"no cores",                   0x000306A9, "",      {2, true, 1, ALL, ALL, {}},       0, "DTS Tjmax = 100C, core(s):\n"},
    };
    // clang-format on
    for (const decoder_case& c : cases) {
        SCOPED_TRACE(c.name);
        char brand[49] = {};
        std::snprintf(brand, sizeof brand, "%s", c.brand);
        const thermal_facts f = decode_thermal(c.signature, brand, c.registers);
        EXPECT_EQ(f.result, c.result);
        int printed = 1;
        EXPECT_EQ(stdout_of([&] { printed = print_thermal_report(f); }), c.line);
        EXPECT_EQ(printed, c.result);
    }
}

// A core total of 0 or below visits no core: the probe reads Tjmax and no sensor, and the
// line is its header alone.
TEST(ThermalProbe, NoCoreTotalVisitsNoCore) {
    for (const int32_t total : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(total);
        on_machine m(dts_machine(0x306A9) + msr(0x19C, {0x88280000}));
        m.identify(VENDOR_INTEL, 0x306A9, 0, 7);
        const thermal_probe r = probe_thermal(m.access(), m.state.std_levels, m.state.signature,
                                              m.state.platform_kind, total);
        EXPECT_TRUE(r.margins.empty());
        const thermal_facts f = decode_thermal(m.state.signature, m.state.brand, r);
        EXPECT_EQ(stdout_of([&] { print_thermal_report(f); }), "DTS Tjmax = 100C, core(s):\n");
    }
}

}  // namespace
