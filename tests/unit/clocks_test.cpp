// Bus clock, core ratio and the two speed fragments.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "clocks/bus_clock.h"
#include "clocks/core_ratio.h"
#include "clocks/ratio_rules.h"
#include "clocks/speed.h"
#include "on_machine.h"
#include "replay.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/registers.h"
#include "stdout_of.h"

namespace {

// Builds one MSR line of a machine file, for example "msr 0xCD = 0x6", so a test can glue
// registers together as text. The text ends in a line feed, so results can be concatenated
// directly, and a "tsc-mhz" or "platform" line can follow.
std::string msr_line(uint32_t index, uint64_t value) {
    // The longest text is 36 characters, with 8 hex digits of index and 16 of value, so 64 leaves
    // room for the terminator. A longer format must be checked against this size, because snprintf
    // would cut the line silently.
    char line[64];
    std::snprintf(line, sizeof line, "msr 0x%X = 0x%llX\n", index,
                  static_cast<unsigned long long>(value));
    return line;
}

// What a traced recorded machine wrote to stderr while f ran.
std::string trace_of(const std::function<void()>& f) {
    // Googletest allows one stderr capture at a time, so f must not start another one, and the
    // capture must be closed by the matching call below before trace_of is used again.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// The registers a trace shows read, in order: MSR indices as "0x000001AD", and "DIR0"
// for a read of the Cyrix configuration register through either port path.
std::string reads_in(const std::string& trace) {
    // The result is one string with single spaces between the reads, such as "0x000000CE
    // 0x00000198", so one comparison checks which registers were read, how many times and in what
    // order.
    std::string reads;
    size_t at = 0;
    while (at < trace.size()) {
        const size_t end = trace.find('\n', at);
        // When the last line has no line feed, end is npos and end - at is a huge length, which
        // substr cuts down to what is left of the trace.
        const std::string line = trace.substr(at, end - at);
        // Either step moves at forward, past the line feed or to the end, so the loop ends even on
        // empty lines.
        at = end == std::string::npos ? trace.size() : end + 1;
        std::string read;
        // The prefix is 10 characters long; a one-digit CPU number and a space follow, so the
        // index starts at 12 and "0x" with eight digits takes 10 characters. A two-digit CPU
        // number would shift the text that is cut out.
        if (line.rfind("rdmsr cpu=", 0) == 0) read = line.substr(12, 10);
        // Port 0x23 is the data port, so the read of it counts and the write of the register index
        // to 0x22 does not. Both port paths give the same word, which keeps the expected text
        // independent of the platform.
        if (line.rfind("kinp 0x23", 0) == 0 || line.rfind("inb 0x23", 0) == 0) read = "DIR0";
        if (read.empty()) continue;
        reads += (reads.empty() ? "" : " ") + read;
    }
    return reads;
}

// Pads to eight digits because the result is compared with indices cut from a trace by reads_in:
// 0xCD becomes "0x000000CD". The unpadded form that msr_line writes would not match.
std::string hex_index(uint32_t index) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", index);
    return text;
}

// One expectation for the bus clock. The same row drives the choice of the register, the decoding
// of a literal value and the full path through a recorded machine.
struct bus_case {
    uint32_t signature;
    uint32_t source;  // MSR read, 0 for none
    uint64_t msr;
    // Compared exactly, not within a tolerance, so the literals must round to the same floats as
    // the constants of the decoder. 0 stands for an unknown bus clock.
    float mhz;
};

// Checks the rule in three steps: which MSR a signature selects, how its value decodes, and that
// bus_clock_mhz joins the two on a replayed machine. For 0xF41 the value 0x000C0000 has bits 19
// and 18 set; bits 18:16 give code 4 and so 333.33, which shows that bit 19 is ignored.
TEST(BusClock, SourceAndDecodingBySignature) {
    const bus_case cases[] = {
        {0x000206A7, 0, 0, 100.0f},  // extended model 2 or more: fixed
        {0x00020F00, 0, 0, 100.0f},  //   whatever the family
        {0x00020500, 0, 0, 100.0f},
        {0x000106E5, 0, 0, 133.33f},  // Nehalem: fixed 133.33
        {0x000106A5, 0, 0, 133.33f},
        {0x000106D1, 0, 0, 0.0f},       // extended model 1, no rule
        {0x00010F41, 0, 0, 0.0f},       // extended model 1, family F
        {0x00010676, 0xCD, 6, 400.0f},  // Penryn: FSB_FREQ code
        {0x00010676, 0xCD, 7, 0.0f},
        {0x000106C2, 0xCD, 1, 133.33f},
        {0x000106C2, 0xCD, 0xFFFFFFF8, 266.66f},  // only bits 2:0 count
        {0x000006E8, 0xCD, 6, 400.0f},            // Core: FSB_FREQ code
        {0x000006F6, 0xCD, 7, 0.0f},
        {0x000006F6, 0xCD, 3, 166.66f},
        {0x000006F6, 0xCD, 4, 333.33f},
        {0x000006F6, 0xCD, 5, 100.0f},
        {0x000006F6, 0xCD, 2, 200.0f},
        {0x000006F6, 0xCD, 0xC, 333.33f},        // code 4 with bit 3 set: only bits 2:0 count
        {0x00000F29, 0x2C, 0x00000000, 100.0f},  // NetBurst model 2, code 0
        {0x00000F41, 0x2C, 0x00000000, 266.66f},
        {0x00000F41, 0x2C, 0x00010000, 133.33f},
        {0x00000F41, 0x2C, 0x00020000, 200.0f},
        {0x00000F41, 0x2C, 0x00030000, 166.66f},
        {0x00000F41, 0x2C, 0x00040000, 333.33f},
        {0x00000F41, 0x2C, 0x00050000, 0.0f},
        {0x00000F41, 0x2C, 0x00070000, 0.0f},
        {0x00000F41, 0x2C, 0x000C0000, 333.33f},  // code 4 with bit 19 set
        {0x00000695, 0x2A, 0x00040000, 133.33f},  // Banias/Dothan: bit 18
        {0x000006D6, 0x2A, 0x00000000, 100.0f},
        {0x00000683, 0x2A, 0x00000000, 66.666f},  // P6: bits 19:18
        {0x00000683, 0x2A, 0x00040000, 133.33f},
        {0x00000683, 0x2A, 0x00080000, 100.0f},
        {0x00000683, 0x2A, 0x000C0000, 0.0f},
        {0x00000683, 0x2A, 0x00180000, 100.0f},  // code 2 with bit 20 set
        {0x00000543, 0, 0, 0.0f},                // other families
    };
    for (const bus_case& c : cases) {
        // A source of 0 says that the clock follows from the signature alone or is unknown. The
        // two are told apart by the decoded value, such as 100 for 0x206A7 and 0 for 0x543.
        EXPECT_EQ(bus_clock_source(c.signature), c.source) << std::hex << c.signature;
        EXPECT_EQ(decode_bus_clock(c.signature, c.msr), c.mhz) << std::hex << c.signature;
        // All three candidate registers hold the value: only the source may be read.
        on_machine m("trace\n" + msr_line(0x2A, c.msr) + msr_line(0x2C, c.msr) +
                     msr_line(0xCD, c.msr));
        // Sets vendor and signature directly, so the machine text needs no CPUID lines. The vendor
        // is Intel throughout this test, since the rows are told apart by signature.
        m.identify(VENDOR_INTEL, c.signature);
        // No row expects -1, so a value left unassigned cannot pass for the legitimate result 0.
        float mhz = -1.0f;
        const std::string trace =
            trace_of([&] { mhz = bus_clock_mhz(m.access(), m.state.signature); });
        EXPECT_EQ(mhz, c.mhz) << std::hex << c.signature;
        // Compares the complete list of reads, so an extra read or a repeated one fails as much as
        // a wrong one. For a source of 0 the list must be empty.
        EXPECT_EQ(reads_in(trace), c.source != 0 ? hex_index(c.source) : "")
            << std::hex << c.signature;
    }
    // The stored constants are the floats nearest to these decimals.
    EXPECT_EQ(static_cast<double>(decode_bus_clock(0x683, 0)), 66.6660003662109375);
    // A float converts to double without loss, so this pins down each digit of the stored
    // constant. Comparing with the double 133.33 would fail, since the nearest float is slightly
    // larger.
    EXPECT_EQ(static_cast<double>(decode_bus_clock(0x106E5, 0)), 133.3300018310546875);
    EXPECT_EQ(static_cast<double>(decode_bus_clock(0x6F6, 3)), 166.660003662109375);
    EXPECT_EQ(static_cast<double>(decode_bus_clock(0x6F6, 0)), 266.660003662109375);
    EXPECT_EQ(static_cast<double>(decode_bus_clock(0x6F6, 4)), 333.329986572265625);
}

// One expectation for decode_core_ratio. The rows carry a literal register value, so no machine is
// needed to check the arithmetic of a rule.
struct ratio_case {
    vendor_code_t vendor;
    uint32_t signature;
    bool has_power_leaf;  // leaf 0x80000007, and its EDX
    // Bit 1 decides which register an AMD family F processor uses. With 0x2 the ratio comes from
    // FIDVID_STATUS, which has separate minimum, current and maximum fields; with 0x0 it comes
    // from bits 29:24 of MSR 0xC0010015.
    uint32_t power_edx;
    // Either one of the RATIO_ names or a number of active cores. For Intel extended model 2 and
    // later, n cores use byte (n - 1) % 8 of MSR 0x1AD + (n - 1) / 8: 16 cores on 0x306C3 give
    // byte 7 of 0x1AE.
    uint32_t selector;
    uint64_t value;  // of the register the rule reads
    // The ratios are multiples of a quarter, which a float holds exactly, so the test can compare
    // for equality. In the table 0 goes with processors too old for a rule, while 1 is the answer
    // where no ratio is known.
    float ratio;
};

// The value of a case whose rule reads no register: every bit set, so that a decoder that
// looked at it anyway would give another ratio.
constexpr uint64_t NOTHING_READ = ~0ULL;

// Two examples of the arithmetic. Penryn 0x0600'4B00'0000'4900: bits 12:8 hold 9 and bit 14 adds a
// half, giving a current ratio of 9.5; the byte 0x4B at bits 47:40 gives 11.5 as the maximum in
// the same way. K8 with FID 14: 14 / 2 + 4 = 11. A new row for a rule that reads no register must
// use NOTHING_READ as its value, which the end of the loop checks.
TEST(CoreRatio, EveryVendorRule) {
    // Fields with their top bit and the bit just above them set; the bit above never counts.
    // Core, PERF_STATUS 0x3500'3100'3300: minimum 17 (28:24), current 19 (12:8), maximum 21
    // (44:40). Penryn, PERF_STATUS 0x3100'3300'0000'3100: minimum 17 (60:56), current 17
    // (12:8), maximum 19 (44:40), no half steps. Nehalem and later: minimum 129
    // (PLATFORM_INFO 47:40), current 131 (PERF_STATUS 15:8), maximum 133 (TURBO_RATIO_LIMIT
    // byte 0). K8, FIDVID_STATUS 0x0065'6163: minimum FID 33 (13:8), current 35 (5:0),
    // maximum 37 (21:16).
    // clang-format off
    const ratio_case cases[] = {
        // Intel P6: EBL_CR_POWERON bits 25:22 and 27.
        {VENDOR_INTEL,   0x682,    false, 0,   RATIO_MAX,     0x0840'0000,           3.0f},
        {VENDOR_INTEL,   0x683,    false, 0,   RATIO_MAX,     0x0840'0000,           11.0f},
        {VENDOR_INTEL,   0x6A0,    false, 0,   RATIO_MAX,     0x0800'0000,           5.0f},
        {VENDOR_INTEL,   0x6A1,    false, 0,   RATIO_MAX,     0x0800'0000,           9.0f},
        {VENDOR_INTEL,   0x6B1,    false, 0,   RATIO_MAX,     0x0,                   12.0f},
        {VENDOR_INTEL,   0x6B1,    false, 0,   RATIO_MAX,     0x0BC0'0000,           10.5f},
        {VENDOR_INTEL,   0x6D6,    false, 0,   RATIO_MIN,     0x0340'0000,           13.0f},
        {VENDOR_INTEL,   0x6D6,    false, 0,   RATIO_CURRENT, 0x0340'0000,           13.0f},
        {VENDOR_INTEL,   0x695,    false, 0,   RATIO_MAX,     0x0340'0000,           13.0f},
        {VENDOR_INTEL,   0x6C0,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_MIN,     0x0C00'0600'0A00,      6.0f},
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_CURRENT, 0x0C00'0600'0A00,      10.0f},
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_MAX,     0x0C00'0600'0A00,      12.0f},
        {VENDOR_INTEL,   0xF12,    false, 0,   RATIO_MAX,     0x500,                 21.0f},
        {VENDOR_INTEL,   0xF29,    false, 0,   RATIO_MAX,     0x1100'0000,           17.0f},
        {VENDOR_INTEL,   0xF70,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x543,    false, 0,   RATIO_CURRENT, NOTHING_READ,          0.0f},
        {VENDOR_INTEL,   0x6B1,    false, 0,   RATIO_MAX,     0x0600'0000,           16.0f},  // 25:22 = 8
        {VENDOR_INTEL,   0x6D6,    false, 0,   RATIO_MAX,     0x0C40'0000,           17.0f},  // 26:22 = 17
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_MIN,     0x3500'3100'3300,      17.0f},
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_CURRENT, 0x3500'3100'3300,      19.0f},
        {VENDOR_INTEL,   0x6E8,    false, 0,   RATIO_MAX,     0x3500'3100'3300,      21.0f},
        {VENDOR_INTEL,   0xF12,    false, 0,   RATIO_MAX,     0x1800,                8.0f},  // 11:8 = 8
        {VENDOR_INTEL,   0xF29,    false, 0,   RATIO_MAX,     0x0001'8100'0000,      129.0f},
        // Intel extended model 1.
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_CURRENT, 0x0600'4B00'0000'4900, 9.5f},
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_MAX,     0x0600'4B00'0000'4900, 11.5f},
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_MIN,     0x0600'4B00'0000'4900, 6.0f},
        {VENDOR_INTEL,   0x106C2,  false, 0,   RATIO_MIN,     0xC00,                 12.0f},
        {VENDOR_INTEL,   0x106C2,  false, 0,   RATIO_MAX,     0xC00,                 12.0f},
        {VENDOR_INTEL,   0x106C2,  false, 0,   RATIO_CURRENT, 0x800,                 8.0f},
        {VENDOR_INTEL,   0x106E5,  false, 0,   RATIO_MIN,     0x0900'0000'0000,      9.0f},
        {VENDOR_INTEL,   0x106E5,  false, 0,   RATIO_CURRENT, 0x1400,                20.0f},
        {VENDOR_INTEL,   0x106E5,  false, 0,   RATIO_MAX,     0x1C,                  28.0f},
        {VENDOR_INTEL,   0x106E5,  false, 0,   5,             0x1C,                  28.0f},
        {VENDOR_INTEL,   0x106C2,  false, 0,   RATIO_MAX,     0x3100,                17.0f},
        {VENDOR_INTEL,   0x106C2,  false, 0,   RATIO_CURRENT, 0x3300,                19.0f},
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_MIN,     0x3100'3300'0000'3100, 17.0f},
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_CURRENT, 0x3100'3300'0000'3100, 17.0f},
        {VENDOR_INTEL,   0x10676,  false, 0,   RATIO_MAX,     0x3100'3300'0000'3100, 19.0f},
        {VENDOR_INTEL,   0x106A5,  false, 0,   RATIO_MIN,     0x0001'8100'0000'0000, 129.0f},  // models 0xA, 0xE and 0xF
        {VENDOR_INTEL,   0x106A5,  false, 0,   RATIO_CURRENT, 0x0001'8300,           131.0f},
        {VENDOR_INTEL,   0x106A5,  false, 0,   RATIO_MAX,     0x185,                 133.0f},
        {VENDOR_INTEL,   0x106E5,  false, 0,   RATIO_MAX,     0x185,                 133.0f},
        {VENDOR_INTEL,   0x106F1,  false, 0,   RATIO_MAX,     0x185,                 133.0f},
        {VENDOR_INTEL,   0x106D1,  false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x10F41,  false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        // Intel extended model 2 and later: turbo ratio limits by active cores.
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_MIN,     0x0C00'0000'0000,      12.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_CURRENT, 0x2200,                34.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_MAX,     0x2122'2324'2526'2728, 40.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   8,             0x2122'2324'2526'2728, 33.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   9,             NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   17,            NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x306C3,  false, 0,   9,             0x1112'1314'1516'1718, 24.0f},
        {VENDOR_INTEL,   0x306C3,  false, 0,   16,            0x1112'1314'1516'1718, 17.0f},
        {VENDOR_INTEL,   0x306C3,  false, 0,   17,            NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x406F1,  false, 0,   17,            0x0102'0304'0506'0708, 8.0f},
        {VENDOR_INTEL,   0x406F1,  false, 0,   24,            0x0102'0304'0506'0708, 1.0f},
        {VENDOR_INTEL,   0x406F1,  false, 0,   25,            NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x906EA,  false, 0,   256,           NOTHING_READ,          1.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_MIN,     0x0001'8100'0000'0000, 129.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_CURRENT, 0x0001'8300,           131.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   RATIO_MAX,     0x185,                 133.0f},
        {VENDOR_INTEL,   0x206A7,  false, 0,   2,             0x185,                 1.0f},  // byte 1 of 0x1AD
        // AMD.
        {VENDOR_AMD,     0x480,    false, 0,   RATIO_MAX,     NOTHING_READ,          0.0f},
        {VENDOR_AMD,     0x500,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.5f},
        {VENDOR_AMD,     0x51F,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.5f},
        {VENDOR_AMD,     0x520,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.75f},
        {VENDOR_AMD,     0x53F,    false, 0,   RATIO_MAX,     NOTHING_READ,          2.0f},
        {VENDOR_AMD,     0x560,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_AMD,     0x561,    false, 0,   RATIO_MAX,     NOTHING_READ,          2.5f},
        {VENDOR_AMD,     0x562,    false, 0,   RATIO_MAX,     NOTHING_READ,          3.0f},
        {VENDOR_AMD,     0x570,    false, 0,   RATIO_MAX,     NOTHING_READ,          4.0f},
        {VENDOR_AMD,     0x571,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_AMD,     0x580,    false, 0,   RATIO_MAX,     NOTHING_READ,          4.0f},
        {VENDOR_AMD,     0x587,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_AMD,     0x588,    false, 0,   RATIO_MAX,     0xFC,                  2.5f},
        {VENDOR_AMD,     0x5D4,    false, 0,   RATIO_MAX,     0xFC,                  2.0f},
        {VENDOR_AMD,     0x5D4,    false, 0,   RATIO_MAX,     0x6,                   6.0f},
        {VENDOR_AMD,     0x630,    false, 0,   RATIO_MAX,     0x1F00'0000,           10.5f},
        {VENDOR_AMD,     0x640,    false, 0,   RATIO_MAX,     0x0400'0000,           5.0f},
        {VENDOR_AMD,     0x650,    false, 0,   RATIO_MAX,     0x1E00'0000,           1.0f},
        {VENDOR_AMD,     0x650,    false, 0,   RATIO_MAX,     0x1F00'0000,           1.0f},
        {VENDOR_AMD,     0x650,    false, 0,   RATIO_MAX,     0x1D00'0000,           18.0f},
        {VENDOR_AMD,     0x660,    false, 0,   RATIO_MAX,     0x0400'0000,           13.0f},
        {VENDOR_AMD,     0x6A0,    false, 0,   RATIO_MAX,     0x1E00'0000,           1.0f},
        {VENDOR_AMD,     0x660,    false, 0,   RATIO_MAX,     0x3400'0000,           13.0f},  // FID 20
        {VENDOR_AMD,     0xF48,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},  // no leaf 0x80000007
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_MAX,     0x000E'020A,           11.0f},  // FIDVID_STATUS
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_MIN,     0x000E'020A,           5.0f},
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_CURRENT, 0x000E'020A,           9.0f},
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_MIN,     0x0065'6163,           20.5f},
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_CURRENT, 0x0065'6163,           21.5f},
        {VENDOR_AMD,     0xF48,    true,  0x2, RATIO_MAX,     0x0065'6163,           22.5f},
        {VENDOR_AMD,     0xF48,    true,  0x0, RATIO_MAX,     0x6100'0000,           20.5f},  // FID 33 in bits 29:24, bit 30 set
        {VENDOR_AMD,     0x40F33,  true,  0x0, RATIO_MIN,     0x0E00'0000,           11.0f},
        {VENDOR_AMD,     0xA00F11, true,  0x0, RATIO_MAX,     0x3F00'0000,           35.5f},
        {VENDOR_AMD,     0x700,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        // Cyrix: DIR0 through the configuration-register ports.
        {VENDOR_CYRIX,   0x520,    false, 0,   RATIO_MAX,     NOTHING_READ,          0.0f},
        {VENDOR_CYRIX,   0x600,    false, 0,   RATIO_MAX,     0xF8,                  1.0f},
        {VENDOR_CYRIX,   0x600,    false, 0,   RATIO_MAX,     0xFB,                  3.0f},
        {VENDOR_CYRIX,   0x600,    false, 0,   RATIO_MAX,     0x7,                   5.0f},
        {VENDOR_CYRIX,   0x650,    false, 0,   RATIO_MAX,     0x0,                   1.0f},
        {VENDOR_CYRIX,   0x650,    false, 0,   RATIO_MAX,     0xC,                   1.0f},
        {VENDOR_CYRIX,   0x650,    false, 0,   RATIO_MAX,     0x1B,                  7.5f},
        {VENDOR_CYRIX,   0x650,    false, 0,   RATIO_MAX,     0x1,                   3.0f},
        {VENDOR_CYRIX,   0x610,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        // Centaur.
        {VENDOR_CENTAUR, 0x480,    false, 0,   RATIO_MAX,     NOTHING_READ,          0.0f},
        {VENDOR_CENTAUR, 0x585,    false, 0,   RATIO_MAX,     0x6,                   4.0f},
        {VENDOR_CENTAUR, 0x585,    false, 0,   RATIO_MAX,     0x7,                   5.0f},  // 1:0 = 3
        {VENDOR_CENTAUR, 0x686,    false, 0,   RATIO_MAX,     0x0B80'0000,           8.5f},
        {VENDOR_CENTAUR, 0x686,    false, 0,   RATIO_MAX,     0x0600'0000,           9.0f},  // 25:22 = 8
        {VENDOR_CENTAUR, 0x687,    false, 0,   RATIO_MAX,     0x0B80'0000,           1.0f},
        {VENDOR_CENTAUR, 0x6A0,    false, 0,   RATIO_MAX,     0x0BC0'0000,           14.5f},
        {VENDOR_CENTAUR, 0x6B0,    false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        // Every other vendor.
        {VENDOR_HYGON,   0x900F01, false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
        {VENDOR_NONE,    0x906EA,  false, 0,   RATIO_MAX,     NOTHING_READ,          1.0f},
    };
    // clang-format on
    for (const ratio_case& c : cases) {
        // Filled in by hand instead of through ratio_inputs_of, so a row can combine vendor,
        // signature and power leaf freely, without a machine that reports them.
        const ratio_cpu cpu = {c.vendor, c.signature, c.has_power_leaf, c.power_edx};
        EXPECT_EQ(decode_core_ratio(cpu, c.selector, c.value), c.ratio)
            << "vendor " << int(c.vendor) << " signature " << std::hex << c.signature
            << " selector " << std::dec << c.selector;
        // Guards the table itself: if the rule has no source, a concrete value in the row would
        // suggest a register that plays no part, and the decoder would not be tested against a
        // word with every bit set.
        if (core_ratio_source(cpu, c.selector).kind == SOURCE_NONE) {
            EXPECT_EQ(c.value, NOTHING_READ) << std::hex << c.signature << " reads nothing";
        }
    }
}

// Checks the shape of the rule table instead of its results. With no overlap, at most one row
// covers a given vendor, extended model and 12-bit signature, so the order of the rows cannot
// change a match and a new row can go anywhere.
TEST(CoreRatio, RuleRowsOfAVendorNeverOverlap) {
    for (const ratio_row& row : ratio_rows) {
        // A reversed range would cover no processor, and could also slip through the overlap check
        // below, so the order of both pairs of limits is checked first.
        EXPECT_LE(row.ext_model_first, row.ext_model_last) << std::hex << row.first;
        // The extended model is a four-bit field, so a larger limit could not be met by a
        // signature.
        EXPECT_LE(row.ext_model_last, 0xF) << std::hex << row.first;
        EXPECT_LE(row.first, row.last) << std::hex << row.first;
        // Rows compare family, model and stepping as one 12-bit number, for example 0x6E5; the
        // extended model has its own pair of limits.
        EXPECT_LE(row.last, 0xFFF) << std::hex << row.first;
        // Only a fixed rule has a ratio of its own, and every fixed ratio is one.
        EXPECT_EQ(row.rule == RULE_FIXED, row.fixed > 0.0f) << std::hex << row.first;
    }
    for (size_t i = 0; i < ratio_rows.size(); ++i) {
        // Starting at i + 1 visits each pair once and does not compare a row with itself, which
        // would overlap trivially.
        for (size_t j = i + 1; j < ratio_rows.size(); ++j) {
            const ratio_row& a = ratio_rows[i];
            const ratio_row& b = ratio_rows[j];
            // Two closed ranges overlap when each begins no later than the other ends, and rows
            // clash when both their extended models and their signatures do. Ranges 0x500 to 0x51F
            // and 0x520 to 0x53F stay apart because 0x520 <= 0x51F is false.
            const bool overlap = a.vendor == b.vendor && a.ext_model_first <= b.ext_model_last &&
                                 b.ext_model_first <= a.ext_model_last && a.first <= b.last &&
                                 b.first <= a.last;
            // The numbers in the message are positions in ratio_rows, counted from 0.
            EXPECT_FALSE(overlap) << "rows " << i << " and " << j;
        }
    }
}

// The rules and the named signature tests the bus clock, thermal and power lines use tell
// the same processors apart, over every extended model, family, model and stepping.
TEST(CoreRatio, RulesAgreeWithTheNamedSignatureTests) {
    // The two loops cover 16 times 4096, so 65536 signatures, which is few enough to try them all
    // instead of picking samples at the borders of the ranges.
    for (uint32_t ext_model = 0; ext_model <= 0xF; ++ext_model) {
        for (uint32_t short_sig = 0; short_sig <= 0xFFF; ++short_sig) {
            // Puts the extended model in bits 19:16 above the 12-bit signature: 1 and 0x6E5 make
            // 0x106E5. The processor type in bits 13:12 and the extended family stay 0.
            const uint32_t sig = ext_model << 16 | short_sig;
            const ratio_row* row = find_ratio_row(VENDOR_INTEL, sig);
            // A signature without a row gets a rule that is none of the four compared below, so
            // each named test must then answer false. It also avoids reading through a null row.
            const ratio_rule rule = row != nullptr ? row->rule : RULE_TOO_OLD;  // no rule
            // Comparing the two truth values works both ways: it fails when the named test accepts
            // a processor the table assigns elsewhere, and when it misses one the table has.
            // Changing the range of a rule therefore means changing the named test too.
            EXPECT_EQ(sig_is_core_65nm(sig), rule == INTEL_CORE) << std::hex << sig;
            EXPECT_EQ(sig_is_penryn(sig), rule == INTEL_PENRYN) << std::hex << sig;
            EXPECT_EQ(sig_is_atom(sig), rule == INTEL_ATOM) << std::hex << sig;
            EXPECT_EQ(sig_is_nehalem(sig), rule == INTEL_NEHALEM) << std::hex << sig;
        }
    }
}

// One expectation for the register access of core_ratio. The value read does not matter here;
// decoding is covered by the table of ratio_case.
struct reads_case {
    vendor_code_t vendor;
    uint32_t signature;
    // The number of extended CPUID leaves from 0x80000000 on, so 8 is the smallest count that
    // includes 0x80000007 and 7 just misses it. The two 0xF48 rows rest on this difference.
    uint32_t ext_levels;
    uint32_t selector;
    // Written in the form reads_in returns, with eight-digit indices, "DIR0" for the Cyrix
    // register and a space between several reads.
    const char* reads;  // registers read, in order; "" for none
};

// Runs core_ratio on a traced machine and looks at the trace instead of the ratio. Reading an MSR
// that a processor does not have raises a fault on real hardware, so the rows for processors
// without a rule, which expect an empty list, matter as much as the others.
TEST(CoreRatio, ReadsOnlyTheRulesRegister) {
    // clang-format off
    const reads_case cases[] = {
        {VENDOR_INTEL,   0x543,    0, RATIO_MAX,     ""},            // too old
        {VENDOR_INTEL,   0x682,    0, RATIO_MIN,     "0x0000002A"},  // P6
        {VENDOR_INTEL,   0x6B1,    0, RATIO_CURRENT, "0x0000002A"},
        {VENDOR_INTEL,   0x6D6,    0, RATIO_MAX,     "0x0000002A"},  // Pentium M
        {VENDOR_INTEL,   0x6C0,    0, RATIO_MAX,     ""},            // no rule
        {VENDOR_INTEL,   0x6E8,    0, RATIO_MIN,     "0x00000198"},  // Core
        {VENDOR_INTEL,   0xF12,    0, RATIO_MAX,     "0x0000002A"},  // NetBurst
        {VENDOR_INTEL,   0xF29,    0, RATIO_MAX,     "0x0000002C"},
        {VENDOR_INTEL,   0xF70,    0, RATIO_MAX,     ""},
        {VENDOR_INTEL,   0x106C2,  0, RATIO_MIN,     "0x00000017"},  // Atom
        {VENDOR_INTEL,   0x106C2,  0, RATIO_MAX,     "0x00000017"},
        {VENDOR_INTEL,   0x106C2,  0, RATIO_CURRENT, "0x00000198"},
        {VENDOR_INTEL,   0x10676,  0, RATIO_MIN,     "0x00000198"},  // Penryn
        {VENDOR_INTEL,   0x106E5,  0, RATIO_MIN,     "0x000000CE"},  // Nehalem
        {VENDOR_INTEL,   0x106E5,  0, RATIO_CURRENT, "0x00000198"},
        {VENDOR_INTEL,   0x106E5,  0, 8,             "0x000001AD"},
        {VENDOR_INTEL,   0x106D1,  0, RATIO_MAX,     ""},
        {VENDOR_INTEL,   0x10F41,  0, RATIO_MAX,     ""},
        {VENDOR_INTEL,   0x206A7,  0, RATIO_MIN,     "0x000000CE"},  // extended model 2
        {VENDOR_INTEL,   0x206A7,  0, RATIO_CURRENT, "0x00000198"},
        {VENDOR_INTEL,   0x206A7,  0, 8,             "0x000001AD"},
        {VENDOR_INTEL,   0x206A7,  0, 9,             ""},
        {VENDOR_INTEL,   0x206A7,  0, 24,            ""},
        {VENDOR_INTEL,   0x306C3,  0, 16,            "0x000001AE"},  // extended model 3
        {VENDOR_INTEL,   0x306C3,  0, 17,            ""},
        {VENDOR_INTEL,   0x406F1,  0, 24,            "0x000001AF"},  // extended model 4
        {VENDOR_INTEL,   0x406F1,  0, 25,            ""},
        {VENDOR_AMD,     0x480,    0, RATIO_MAX,     ""},            // too old
        {VENDOR_AMD,     0x580,    0, RATIO_MAX,     ""},            // fixed ratios
        {VENDOR_AMD,     0x588,    0, RATIO_MAX,     "0xC0000087"},  // K6-2
        {VENDOR_AMD,     0x650,    0, RATIO_MAX,     "0xC0010015"},  // K7: one read
        {VENDOR_AMD,     0xF48,    7, RATIO_MAX,     ""},            // no leaf 0x80000007
        {VENDOR_AMD,     0xF48,    8, RATIO_MAX,     "0xC0010015"},  // without P-states
        {VENDOR_AMD,     0x700,    8, RATIO_MAX,     ""},
        {VENDOR_CYRIX,   0x520,    0, RATIO_MAX,     ""},            // too old
        {VENDOR_CYRIX,   0x600,    0, RATIO_MAX,     "DIR0"},
        {VENDOR_CYRIX,   0x650,    0, RATIO_CURRENT, "DIR0"},
        {VENDOR_CYRIX,   0x610,    0, RATIO_MAX,     ""},
        {VENDOR_CENTAUR, 0x480,    0, RATIO_MAX,     ""},            // too old
        {VENDOR_CENTAUR, 0x585,    0, RATIO_MAX,     "0x0000010A"},  // WinChip
        {VENDOR_CENTAUR, 0x687,    0, RATIO_MAX,     "0x0000002A"},  // C3
        {VENDOR_CENTAUR, 0x6B0,    0, RATIO_MAX,     ""},
        {VENDOR_HYGON,   0x900F01, 8, RATIO_MAX,     ""},            // other vendors
        {VENDOR_NONE,    0x206A7,  0, RATIO_MAX,     ""},
    };
    // clang-format on
    for (const reads_case& c : cases) {
        // The machine records no registers at all. The trace line is needed, because reads_in
        // works on what the machine writes to stderr.
        on_machine m("trace\n");
        m.identify(c.vendor, c.signature, c.ext_levels);
        // The returned ratio is dropped on purpose, as it would come from registers that were not
        // recorded.
        const std::string trace =
            trace_of([&] { core_ratio(m.access(), ratio_inputs_of(m.state), c.selector); });
        EXPECT_EQ(reads_in(trace), c.reads)
            << "vendor " << int(c.vendor) << " signature " << std::hex << c.signature << std::dec
            << " selector " << c.selector;
    }
    // With the P-state interface (leaf 0x80000007 EDX bit 1) a K8 reads the P-state status.
    on_machine m("trace\n0x80000007 0x00: eax=0 ebx=0 ecx=0 edx=0x2\n");
    // Same vendor, signature and number of extended leaves as the 0xF48 row that expects
    // 0xC0010015, so the EDX value of the leaf is what makes the difference.
    m.identify(VENDOR_AMD, 0xF48, 8);
    EXPECT_EQ(
        reads_in(trace_of([&] { core_ratio(m.access(), ratio_inputs_of(m.state), RATIO_MAX); })),
        "0xC0010042");
}

// The turbo rule's cases: the CPU ID (the signature of the replayed machine, the same for
// these), whether the cores line says turbo, and whether it has a speed at all (no bus clock
// rule for extended model 1, models 0xB and 0xD: the rule is checked on its own there).
struct turbo_case {
    // Passed whole to speed_is_turbo, including the processor type: 0x11676 has bit 12 set and
    // counts as turbo, although 0x10676, the same model without that bit, does not.
    uint32_t cpu_id;
    bool turbo;
    // Used by the whole-report test further down, which can see the word turbo or nominal just
    // where a speed is printed.
    bool speed_shown;
};
// clang-format off
const turbo_case turbo_cases[] = {
    {0x00106A0, true,  true},   // Nehalem-EP
    {0x00106A5, true,  true},
    {0x00106AF, true,  true},
    {0x00106B0, false, false},
    {0x00106D1, false, false},  // Dunnington
    {0x00106DF, false, false},
    {0x00106E0, true,  true},   // everything later
    {0x00106E5, true,  true},
    {0x00106EA, true,  true},
    {0x0010676, false, true},   // Penryn
    {0x00006F6, false, true},
    {0x0011676, true,  true},   // the processor type takes part
    {0x00906EA, true,  true},
};
// clang-format on

TEST(Speed, TurboByCpuId) {
    // Asks the rule directly, so the borders at 0x106AF/0x106B0 and 0x106DF/0x106E0 are checked
    // even where a report would print no speed.
    for (const turbo_case& c : turbo_cases)
        EXPECT_EQ(speed_is_turbo(c.cpu_id), c.turbo) << std::hex << c.cpu_id;
}

// A recorded machine whose sleeps last longer than asked, as a loaded live machine's do.
class oversleeping_machine : public recorded_machine {
public:
    // The extra time is added to each sleep, so one object stands for a constant delay; 0 makes it
    // behave like the plain recorded machine.
    oversleeping_machine(const machine_file& file, uint32_t extra_ms)
        : recorded_machine(file), extra_ms_(extra_ms) {}
    // Notes the time the caller asked for, then lets the recorded machine sleep for the longer
    // time. A caller that trusts its own request instead of the clock therefore gets a wrong
    // speed.
    void sleep_ms(uint32_t ms) override {
        asked.push_back(ms);
        recorded_machine::sleep_ms(ms + extra_ms_);
    }
    // Public so that the test can check both the number of sleeps and their length; it holds the
    // requested times without the extra.
    std::vector<uint32_t> asked;

private:
    uint32_t extra_ms_;
};

// The speed must be ticks divided by the time that really passed. At 3392 MHz a sleep of 600 ms
// gives 2035200000 ticks; dividing by the 500 ms asked for would give 4070.4 MHz instead of 3392.
// In the last case the counter starts 256 ticks below its 64-bit limit, so the later reading is
// smaller than the first and the difference has to be taken modulo 2^64.
TEST(Speed, MeasurementDividesByTheTimeThatPassed) {
    struct measure_case {
        const char* machine;
        uint32_t extra_ms;
        double mhz;
    };
    // clang-format off
    const measure_case cases[] = {
        {"tsc-mhz 3392\n",                               0,   3392.0},
        {"tsc-mhz 3392\n",                               100, 3392.0},  // 600 ms passed
        {"tsc-mhz 2666.6\n",                             250, 2666.6},
        {"tsc-mhz 3392\ntsc-start 0xFFFFFFFFFFFFFF00\n", 0,   3392.0},  // counter wraps
    };
    // clang-format on
    for (const measure_case& c : cases) {
        machine_file file;
        machine_file_error e;
        // An ASSERT, not an EXPECT: measuring on a machine that did not parse would only add
        // misleading failures, so the test stops here and shows the parser's reason.
        ASSERT_TRUE(parse_machine_text(c.machine, file, e)) << e.reason;
        oversleeping_machine m(file, c.extra_ms);
        // An empty library is enough, because the counter and the clock of this test come from the
        // recorded machine.
        const ring0_library_t unbound = {};
        // The tolerance is relative and allows for rounding in double arithmetic alone: at 3392
        // MHz it is about 0.0000000034 MHz, far below the effect of a single millisecond counted
        // wrongly.
        EXPECT_NEAR(measure_tsc_mhz({m, unbound}), c.mhz, c.mhz * 1e-12) << c.machine << c.extra_ms;
        // The braces make a vector with the one element 500, not one with 500 elements. A second
        // sleep, or one of another length, fails the comparison.
        EXPECT_EQ(m.asked, std::vector<uint32_t>{500}) << "one sleep of 500 ms";
    }
}

// An Intel machine with the TSC and MSR flags, highest standard leaf 1.
std::string intel_machine(uint32_t signature, const std::string& rest, uint32_t edx = 0x30) {
    // The text has a fixed shape with at most eight hex digits for each of the two values and
    // stays well under 256 characters. Lines added to the format have to fit as well.
    char lines[256];
    // In leaf 1 EDX bit 4 is the time stamp counter and bit 5 the MSR support, so the default 0x30
    // has both, 0x20 has no counter and 0x10 has no MSRs. Several cases below use this to switch
    // off one source of the speed.
    std::snprintf(lines, sizeof lines,
                  "0x0 0x0: eax=0x1 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                  "0x1 0x0: eax=0x%X ebx=0 ecx=0 edx=0x%X\n",
                  signature, edx);
    // The trace line comes first, so the callers can look for sleeps and register reads in stderr.
    // The fixed lines end in a line feed, so rest must begin with a new line of the machine file.
    return "trace\n" + std::string(lines) + rest;
}

// The cores line (up to the L1 fragment) and the line after it, of a whole report.
struct speed_lines {
    // Both strings are cut short of the cache texts, so that changes to the cache part of the
    // report do not disturb the speed tests.
    std::string cores, measured;
};

// Takes the measured fragment by position, as the beginning of the line right after the cores
// line. Another report line printed between the two would break the tests that use it.
speed_lines speed_of(const replay_result& r) {
    // If the report has no cores line, at(0) throws and the test fails with that, instead of
    // reading past an empty vector.
    const std::string cores = lines_with(r.out, "CPU cores: ").at(0);
    // The extra 1 skips the line feed after the cores line, so at is the start of the next line.
    const size_t at = r.out.find(cores) + cores.size() + 1;
    const std::string next = r.out.substr(at, r.out.find('\n', at) - at);
    // If a cache text is missing, find returns npos and substr keeps the whole line. Without a
    // measurement the second line starts directly with "CPU L2 cache", which leaves "CPU " as the
    // measured part.
    return {cores.substr(0, cores.find("; L1 cache")), next.substr(0, next.find("L2 cache"))};
}

// One whole report: a machine text, the arguments after it, and the exact beginnings expected of
// its two speed lines.
struct speed_case {
    const char* label;
    std::string machine;
    std::vector<std::string> args;
    const char* cores;
    // Just "CPU " means that no measurement is expected; the loop below derives from this text
    // whether the report should have slept.
    const char* measured;
};

// Follows the speeds through the whole program: CPUID flags, bus clock, ratios, measurement, the
// choice of form and the rounding in print. The label of a row is what identifies it in a failure,
// so it should say which rule the row is for.
TEST(Speed, NominalTurboAndMeasuredFragments) {
    // Byte 0 of 0x1AD is 0x28, so the maximum ratio is 40 and the turbo speed 40 * 100 = 4000 MHz.
    // The current ratio is 0x22 = 34, but the line over the bus clock prints 3392 / 100 = 33.9,
    // which shows the two forms apart.
    const std::string sandy = msr_line(0xCE, 0x0000'1000'0000'0000ULL) + msr_line(0x198, 0x2200) +
                              msr_line(0x1AD, 0x2426'2828ULL) + "tsc-mhz 3392\n";
    // Maximum and current ratio are both 0x14 = 20. 20 * 133.33 is 2666.6, which prints as 2667,
    // while the bus clock itself prints as 133.
    const std::string nehalem =
        msr_line(0x198, 0x1400) + msr_line(0x1AD, 0x14) + "tsc-mhz 2666.6\n";
    // Code 1 in 0xCD gives 133.33 MHz. The status value gives a maximum ratio of 11.5 and a
    // current one of 9.5, so the nominal speed is 1533.295, printed as 1533, and the measured line
    // shows the half step 9.5.
    const std::string penryn =
        msr_line(0xCD, 1) + msr_line(0x198, 0x0600'4B00'0000'4900ULL) + "tsc-mhz 1266.65\n";
    // 3425 / 100 is 34.25, a tie that double holds exactly. Rounding ties to even would print
    // 34.2, so the expected 34.3 shows that the program rounds ties up itself.
    const std::string sandy_3425 = msr_line(0xCE, 0x0000'1000'0000'0000ULL) +
                                   msr_line(0x198, 0x2200) + msr_line(0x1AD, 0x2426'2828ULL) +
                                   "tsc-mhz 3425\n";
    // The companion to the tie above: 1.75 becomes 1.8 whether ties go up or to the even digit, so
    // this value must not change with the rounding method.
    const std::string sandy_175 = msr_line(0xCE, 0x0000'1000'0000'0000ULL) +
                                  msr_line(0x198, 0x2200) + msr_line(0x1AD, 0x2426'2828ULL) +
                                  "tsc-mhz 175\n";
    // FID 14 in bits 29:24 of 0xC0010015 gives 14 / 2 + 4 = 11. There is no bus clock rule for AMD
    // here, so the cores line has no speed, and the measured line derives the bus from the
    // measurement: 2200 / 11 = 200 MHz.
    const std::string amd =
        "0x0 0x0: eax=0x1 ebx=0x68747541 ecx=0x444d4163 edx=0x69746e65\n"
        "0x1 0x0: eax=0xF48 ebx=0 ecx=0 edx=0x30\n"
        "0x80000000 0x0: eax=0x80000007 ebx=0 ecx=0 edx=0\n"
        "tsc-mhz 2200\n" +
        msr_line(0xC0010015, 0x0E00'0000);
    // Measured at 2800 MHz, not at ratio 20 times 133.33: the two forms of the measured line
    // differ (21.0*133MHz against 20.0*140MHz).
    const std::string nehalem_fast =
        msr_line(0x198, 0x1400) + msr_line(0x1AD, 0x14) + "tsc-mhz 2800\n";
    // A VIA Nano: family 6, extended model 1, model 0xF, but no bus clock (not Intel).
    const std::string nano =
        "0x0 0x0: eax=0x1 ebx=0x746e6543 ecx=0x736c7561 edx=0x48727561\n"
        "0x1 0x0: eax=0x106F2 ebx=0 ecx=0 edx=0x30\n"
        "tsc-mhz 1600\n";
    // Rows come in groups that differ in one thing, such as an argument, a CPUID flag or the
    // model, so a failure points to one decision. For 0x20F41 the same registers as for 0x206A7
    // print 34.0 instead of 33.9, because that processor uses the ratio form.
    const speed_case cases[] = {
        {"extended model 2",
         intel_machine(0x206A7, sandy),
         {},
         "CPU cores: 1, turbo speed: 4000MHz = 40.0*100MHz",
         "TSC measured CPU core speed: 3392MHz = 33.9*100MHz; "},
        {"safe mode", intel_machine(0x206A7, sandy), {"/s"}, "CPU cores: 1", "CPU "},
        {"no counter",
         intel_machine(0x206A7, sandy, 0x20),
         {},
         "CPU cores: 1, turbo speed: 4000MHz = 40.0*100MHz",
         "CPU "},
        {"no MSR flag",
         intel_machine(0x206A7, sandy, 0x10),
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 3392MHz; "},
        {"133.33 times 20",
         intel_machine(0x106E5, nehalem),
         {},
         "CPU cores: 1, turbo speed: 2667MHz = 20.0*133MHz",
         "TSC measured CPU core speed: 2667MHz = 20.0*133MHz; "},
        {"Penryn half step",
         intel_machine(0x10676, penryn),
         {},
         "CPU cores: 1, nominal speed: 1533MHz = 11.5*133MHz",
         "TSC measured CPU core speed: 1267MHz = 9.5*133MHz; "},
        {"no bus clock rule",
         intel_machine(0x106D1, nehalem),
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 2667MHz = 1.0*2667MHz; "},
        {"Pentium",
         intel_machine(0x543, ""),
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 1000MHz; "},
        {"family F, extended model 2: the ratio form",
         intel_machine(0x20F41, sandy),
         {},
         "CPU cores: 1, turbo speed: 4000MHz = 40.0*100MHz",
         "TSC measured CPU core speed: 3392MHz = 34.0*100MHz; "},
        {"counter wraps during the sleep",
         intel_machine(0x543, "tsc-mhz 3392\ntsc-start 0xFFFFFFFFFFFFFF00\n"),
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 3392MHz; "},
        {"extended model 1, model 0xA: multiplier form",
         intel_machine(0x106A5, nehalem_fast),
         {},
         "CPU cores: 1, turbo speed: 2667MHz = 20.0*133MHz",
         "TSC measured CPU core speed: 2800MHz = 21.0*133MHz; "},
        {"extended model 1, model 0xE: multiplier form",
         intel_machine(0x106E5, nehalem_fast),
         {},
         "CPU cores: 1, turbo speed: 2667MHz = 20.0*133MHz",
         "TSC measured CPU core speed: 2800MHz = 21.0*133MHz; "},
        {"extended model 1, model 0xF: multiplier form",
         intel_machine(0x106F1, nehalem_fast),
         {},
         "CPU cores: 1, turbo speed: 2667MHz = 20.0*133MHz",
         "TSC measured CPU core speed: 2800MHz = 21.0*133MHz; "},
        {"family 5 with extended model 2: no bus clock",
         intel_machine(0x20543, sandy),
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 3392MHz; "},
        {"bus clock 0 on a model whose counter runs at the bus clock",
         "trace\n" + nano,
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 1600MHz = 1.0*1600MHz; "},
        {"3425 MHz at a 100 MHz bus: the tie 34.25 rounds up",
         intel_machine(0x206A7, sandy_3425),
         {},
         "CPU cores: 1, turbo speed: 4000MHz = 40.0*100MHz",
         "TSC measured CPU core speed: 3425MHz = 34.3*100MHz; "},
        {"175 MHz at a 100 MHz bus: 1.75 rounds up, as printf rounds it too",
         intel_machine(0x206A7, sandy_175),
         {},
         "CPU cores: 1, turbo speed: 4000MHz = 40.0*100MHz",
         "TSC measured CPU core speed: 175MHz = 1.8*100MHz; "},
        {"AMD",
         "trace\n" + amd,
         {},
         "CPU cores: 1",
         "TSC measured CPU core speed: 2200MHz = 11.0*200MHz; "},
    };
    for (const speed_case& c : cases) {
        const replay_result r = replay(c.machine, c.args);
        const speed_lines s = speed_of(r);
        EXPECT_EQ(s.cores, c.cores) << c.label;
        EXPECT_EQ(s.measured, c.measured) << c.label;
        // Derived from the expected text, so a row cannot ask for a measured speed and at the same
        // time for no sleep.
        const bool measures = std::string(c.measured) != "CPU ";
        // The half-second wait must happen exactly when its result is printed. In safe mode and
        // without a counter the trace must show no such sleep, otherwise the program would wait
        // for nothing.
        EXPECT_EQ(r.err.find("sleep 500\n") != std::string::npos, measures) << c.label;
    }
}

// Runs the table of TurboByCpuId through the whole report, which checks that the CPU ID reaches
// the rule unchanged, with its processor type bits.
TEST(Speed, TurboOrNominalByCpuId) {
    for (const turbo_case& c : turbo_cases) {
        // One machine text serves every row: 0xCD with code 1 gives 133.33 MHz to the models that
        // read it, and 0x1AD gives a ratio of 10 to those that take their maximum from there.
        const replay_result r =
            replay(intel_machine(c.cpu_id, msr_line(0xCD, 1) + msr_line(0x1AD, 10)), {});
        const std::string cores = speed_of(r).cores;
        const size_t speed = cores.find(" speed");
        EXPECT_EQ(speed != std::string::npos, c.speed_shown) << std::hex << c.cpu_id;
        // Without a speed there is no word to compare, and speed - 12 would be computed from npos.
        if (speed == std::string::npos) continue;
        const std::string word = c.turbo ? ", turbo" : ", nominal";
        // "CPU cores: 1" is 12 characters long, so the text from there up to " speed" is ", turbo"
        // or ", nominal". This relies on the replayed machine having a one-digit number of cores.
        EXPECT_EQ(cores.substr(12, speed - 12), word) << std::hex << c.cpu_id;
    }
}

TEST(Speed, OnlyTheRulesMsrIsRead) {
    // Extended model 2: no bus-clock MSR; the maximum ratio from 0x1AD, the current from 0x198.
    const replay_result r = replay(intel_machine(0x206A7, msr_line(0x1AD, 0x28)), {});
    // Collects the reads of the whole report, not of one function, so the order in which the
    // program calls its parts is visible here.
    std::string reads;
    // Uses the same columns as reads_in, so it has the same need for a one-digit CPU number.
    for (const std::string& line : lines_with(r.err, "rdmsr")) reads += line.substr(12, 10) + " ";
    // Two entries of 10 characters and a space make 22. Comparing just this prefix shows that no
    // bus clock register is read before the ratios, and leaves the reads of later report parts
    // open.
    EXPECT_EQ(reads.substr(0, 22), "0x000001AD 0x00000198 ") << r.err;
}

// The ratio register of a Cyrix processor is reached by writing its index to port 0x22 and reading
// port 0x23. The result must be the same whichever functions carry out the port access.
TEST(Speed, CyrixRegisterThroughEitherPortPath) {
    // The value 0x03 of register 0xFE stands for a ratio of 3, so the measured 300 MHz gives a
    // derived bus clock of 300 / 3 = 100 MHz.
    const std::string cyrix =
        "trace\n"
        "0x0 0x0: eax=0x1 ebx=0x69727943 ecx=0x64616574 edx=0x736e4978\n"
        "0x1 0x0: eax=0x600 ebx=0 ecx=0 edx=0x30\n"
        "cyrix 0xFE = 0x03\n"
        "tsc-mhz 300\n";
    // Platforms 0 and 1 are expected to use outb and inb, platform 2 koutp and kinp. The strings
    // are appended to the machine text as they are.
    for (const char* platform : {"0", "1", "2"}) {
        const replay_result r = replay(cyrix + "platform " + platform + "\n");
        EXPECT_EQ(speed_of(r).measured, "TSC measured CPU core speed: 300MHz = 3.0*100MHz; ");
        const bool own_ports = std::string(platform) != "2";
        // Both steps are searched for as one text, so the read must follow the index write
        // directly. Another access in between could select a different register and would fail
        // here.
        EXPECT_NE(r.err.find(own_ports ? "outb 0x22 <- 0xFE\ninb 0x23 -> 0x03\n"
                                       : "koutp 0x22 <- 0xFE\nkinp 0x23 -> 0x03\n"),
                  std::string::npos)
            << platform << "\n"
            << r.err;
    }
}

// The speed decoders and printers on literal ratios, bus clocks and measurements.
TEST(SpeedDecoders, EveryForm) {
    // These cases go past the limits of a report: 0x106DF has no bus clock rule, so its nominal
    // speed line can be checked only by handing the decoder a bus clock directly.
    struct nominal_case {
        const char* name;
        uint32_t cpu_id;
        // The ratio comes first, then the bus clock in MHz. 9 and 133.33 multiply to 1199.97,
        // which prints as 1200, so the product is rounded and not cut; a bus clock of 0 gives an
        // empty fragment.
        nominal_speed_probe registers;
        const char* fragment;
    };
    // clang-format off
    const nominal_case nominal[] = {
        {"no bus clock",         0x206A7, {34, 0},        ""},
        {"turbo",                0x206A7, {34, 100},      ", turbo speed: 3400MHz = 34.0*100MHz"},
        {"Nehalem is turbo",     0x106A0, {20, 133.33f},  ", turbo speed: 2667MHz = 20.0*133MHz"},
        {"0x106DF is nominal",   0x106DF, {20, 133.33f},  ", nominal speed: 2667MHz = 20.0*133MHz"},
        {"rounded, truncated",   0x006F6, {9, 133.33f},   ", nominal speed: 1200MHz = 9.0*133MHz"},
        {"half ratio",           0x10676, {8.5f, 333.33f}, ", nominal speed: 2833MHz = 8.5*333MHz"},
    };
    // The bus clock is a field of its own here, because the decoder takes it as a separate
    // argument next to the measurement.
    struct measured_case {
        const char* name;
        uint32_t signature;
        float bus_mhz;
        // Whether a measurement was made, the measured MHz and the current ratio, in this order.
        // When the first is false the other two must have no effect, which is why that row still
        // fills them in.
        measured_speed_probe registers;
        const char* fragment;
    };
    // The signature decides between two forms. Over the bus clock, 3392 / 100 prints 33.9 although
    // the ratio is 34. With the ratio form the bus is derived instead: 2833.3 / 8.5 is 333.33,
    // printed as 333. A bus clock of 0 falls back to the ratio form, 3400 / 34 = 100.
    const measured_case measured[] = {
        {"no measurement",       0x206A7, 100,     {false, 3392, 34},     "CPU "},
        {"no current ratio",     0x206A7, 100,     {true, 3392, 0},       "TSC measured CPU core speed: 3392MHz; "},
        {"over the bus clock",   0x206A7, 100,     {true, 3392, 34},      "TSC measured CPU core speed: 3392MHz = 33.9*100MHz; "},
        {"Nehalem over the bus", 0x106A5, 133.33f, {true, 2666.6, 20},    "TSC measured CPU core speed: 2667MHz = 20.0*133MHz; "},
        {"no bus clock: ratio",  0x206A7, 0,       {true, 3400, 34},      "TSC measured CPU core speed: 3400MHz = 34.0*100MHz; "},
        {"Penryn: the ratio",    0x10676, 333.33f, {true, 2833.3, 8.5f},  "TSC measured CPU core speed: 2833MHz = 8.5*333MHz; "},
    };
    // clang-format on
    for (const nominal_case& c : nominal) {
        // Adds the name of the row to each failure inside this pass of the loop, so the checks
        // need no message of their own.
        SCOPED_TRACE(c.name);
        // Decoding happens before the output is captured, so the captured text comes from the
        // print function alone.
        const nominal_speed_facts f = decode_nominal_speed(c.cpu_id, c.registers);
        EXPECT_EQ(stdout_of([&] { print_speed_fragment(f); }), c.fragment);
    }
    for (const measured_case& c : measured) {
        SCOPED_TRACE(c.name);
        // Same split as in the nominal loop: the facts are computed from literals first, and
        // print_measured_speed then works from them without any machine.
        const measured_speed_facts f = decode_measured_speed(c.signature, c.bus_mhz, c.registers);
        EXPECT_EQ(stdout_of([&] { print_measured_speed(f); }), c.fragment);
    }
}

}  // namespace
