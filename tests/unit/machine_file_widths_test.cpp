// The widest number each field of a machine file takes, in decimal and in hexadecimal,
// and the first one that is too wide.
#include <gtest/gtest.h>

#include "replay/machine_file.h"

namespace {

// One row of the table: a complete one-line machine text, parsed on its own, and the outcome
// expected of it.
struct width_case {
    const char* text;
    const char* refusal;  // a fragment of the reason, nullptr when accepted
};

// Limits are tried in pairs, the last value that fits and the next one up. For 64 bits,
// 18446744073709551615 / 10 is 1844674407370955161 remainder 5, so ...616 overflows only when its
// last digit is added, while ...620 already does when 1844674407370955162 is multiplied by ten. A
// platform number may be negative, so its lower end, -2^31, has a row too.
TEST(MachineFileWidths, TheWidestNumberFitsAndOneMoreDoesNot) {
    // clang-format off
    const width_case cases[] = {
        {"msr 0x10 = 18446744073709551615",             nullptr},  // 2^64 - 1 in decimal
        {"msr 0x10 = 18446744073709551610",             nullptr},
        {"msr 0x10 = 00000018446744073709551615",       nullptr},  // leading zeros
        {"msr 0x10 = 0xFFFFFFFFFFFFFFFF",               nullptr},
        {"msr 0x10 = 18446744073709551616",             "too wide for MSR value"},
        {"msr 0x10 = 18446744073709551620",             "too wide for MSR value"},
        {"msr 0x10 = 99999999999999999999",             "too wide for MSR value"},
        {"msr 0x10 = 0x10000000000000000",              "too wide for MSR value"},
        {"tsc-start 18446744073709551615",              nullptr},
        {"tsc-start 18446744073709551616",              "too wide for tsc-start"},
        {"msr 4294967295 = 1",                          nullptr},
        {"msr 4294967296 = 1",                          "too wide for MSR index"},
        {"4294967295 4294967295: eax=4294967295 ebx=0xFFFFFFFF ecx=0 edx=0", nullptr},
        {"1 0: eax=4294967296 ebx=0 ecx=0 edx=0",      "too wide for eax"},
        {"CPU 2147483647:",                             nullptr},
        {"CPU 2147483648:",                             "too wide for CPU number"},
        {"cyrix 255 = 0xFF",                            nullptr},
        {"cyrix 255 = 256",                             "too wide for cyrix value"},
        {"platform 4294967295",                         nullptr},
        {"platform -2147483648",                        nullptr},
        {"platform 4294967296",                         "too wide for platform"},
        {"tsc-mhz 0xFFFFFFFFFFFFFFFF",                  nullptr},
        {"tsc-mhz 0x10000000000000000",                 "too wide for tsc-mhz"},
    };
    // clang-format on
    for (const width_case& c : cases) {
        // Fresh for each row, so neither a statement nor a reason from an earlier row can decide
        // this one.
        machine_file m;
        machine_file_error e;
        const bool accepted = parse_machine_text(c.text, m, e);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(accepted) << c.text << " -> " << e.reason;
            // Must skip the search below, which cannot take a null fragment.
            continue;
        }
        EXPECT_FALSE(accepted) << c.text;
        // The fragment names the field, so a refusal for some other reason fails the row.
        EXPECT_NE(e.reason.find(c.refusal), std::string::npos) << c.text << " -> " << e.reason;
    }
}

// Acceptance alone would not show a value that was rounded or wrapped, so the stored numbers are
// compared here.
TEST(MachineFileWidths, DecimalSpellingsOfTheTopValuesReadExactly) {
    const char* text =
        "msr 0x10 = 18446744073709551615 18446744073709551609\n"
        "tsc-start 18446744073709551614\n";
    machine_file m;
    machine_file_error e;
    // Stops the test on a refusal, before at(0) is asked for a CPU.
    ASSERT_TRUE(parse_machine_text(text, m, e)) << e.line << ": " << e.reason;
    // With no CPU line in the text, the values belong to entry 0; ...615 - 6 gives ...609.
    EXPECT_EQ(m.cpus.at(0).msrs.values(0x10), (std::vector<uint64_t>{~0ULL, ~0ULL - 6}));
    EXPECT_EQ(m.tsc_start, ~0ULL - 1);
}

}  // namespace
