// Report text built in memory: each number as the printf conversion it replaces, and text
// longer than the buffer written whole and in order.
#include "state/report_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "stdout_of.h"

namespace {

enum conversion { DECIMAL, HEX, HEX_ZEROS };

// v through snprintf: "%*u", "%X" or "%0*X".
std::string printf_text(conversion c, uint32_t v, int width = 0) {
    char text[64];
    if (c == DECIMAL)
        std::snprintf(text, sizeof text, "%*u", width, v);
    else if (c == HEX)
        std::snprintf(text, sizeof text, "%X", v);
    else
        std::snprintf(text, sizeof text, "%0*X", width, v);
    return text;
}

// Every digit count, both ends of each, the nibble edges and the register patterns the
// dumps show most.
// clang-format off
constexpr uint32_t values[] = {
    0, 1, 7, 8, 9, 10, 15, 16, 99, 100, 255, 256, 999, 1000, 4095, 4096, 9999, 10000, 65535,
    65536, 99999, 100000, 999999, 1000000, 0xFFFFF, 0x100000, 9999999, 10000000, 0xFFFFFF,
    0x1000000, 99999999, 100000000, 0xFFFFFFF, 0x10000000, 999999999, 1000000000, 0x7FFFFFFF,
    0x80000000, 0x80000008, 0xDEADBEEF, 0x756E6547, 0x0383FBFF, 0xFFFFFFFE, 0xFFFFFFFF,
};
// clang-format on

TEST(ReportText, NumbersAsPrintfWouldPrintThem) {
    for (const uint32_t v : values) {
        SCOPED_TRACE(v);
        for (const int width : {0, 1, 2, 3, 8, 10, 11, 20}) {
            report_text t;
            t.decimal(v, width);
            EXPECT_EQ(std::string(t.view()), printf_text(DECIMAL, v, width)) << "width " << width;
        }
        report_text hex, hex8, hex2;
        hex.hex(v);
        hex8.hex8(v);
        hex2.hex(v, 2);
        EXPECT_EQ(std::string(hex.view()), printf_text(HEX, v));
        EXPECT_EQ(std::string(hex8.view()), printf_text(HEX_ZEROS, v, 8));
        EXPECT_EQ(std::string(hex2.view()), printf_text(HEX_ZEROS, v, 2));
        report_text negative;
        negative.signed_decimal(static_cast<int32_t>(v));
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d", static_cast<int32_t>(v));
        EXPECT_EQ(std::string(negative.view()), expected);
    }
}

TEST(ReportText, TextLongerThanTheBufferIsWrittenWholeAndInOrder) {
    std::string long_text;
    for (int i = 0; i < 500; ++i) long_text += "line " + std::to_string(i) + "\n";
    const std::string out = stdout_of([&] {
        std::printf("before\n");
        report_text t;
        t.text("head ").decimal(42).character('\n').text(long_text).hex8(0xABCDEF).write();
        std::printf("after\n");
    });
    EXPECT_EQ(out, "before\nhead 42\n" + long_text + "00ABCDEFafter\n");
}

}  // namespace
