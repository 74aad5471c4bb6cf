// Fixed-point figures: exact ties round away from zero, everything else prints as printf.
#include "clocks/figure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string printf_text(double v, int width, int precision) {
    char text[400];
    std::snprintf(text, sizeof text, "%*.*f", width, precision, v);
    return text;
}

// The 8-bit voltage identifiers of the Core 2 era, as the power line computes them.
double vid_volts(unsigned vid) { return static_cast<double>(vid) * 0.0125 + 0.825; }

TEST(Figure, TiesAndNeighbours) {
    struct row {
        double value;
        int width, precision;
        const char* text;
    };
    // clang-format off
    const row rows[] = {
        {vid_volts(19),            5, 3, "1.063"},   // exactly 1.0625
        {vid_volts(39),            5, 3, "1.313"},
        {vid_volts(59),            5, 3, "1.563"},
        {vid_volts(239),           5, 3, "3.813"},
        {vid_volts(1),             5, 3, "0.837"},   // the double lies just below 0.8375
        {vid_volts(3),             5, 3, "0.862"},
        {vid_volts(24),            5, 3, "1.125"},
        {0x2200 / 8192.0,          5, 3, "1.063"},
        {0x2A00 / 8192.0,          5, 3, "1.313"},
        {0x2000 / 8192.0,          5, 3, "1.000"},
        {0x2201 / 8192.0,          5, 3, "1.063"},   // 1.0626..., not a tie
        {3425.0 / 100.0,           2, 1, "34.3"},
        {3415.0 / 100.0,           2, 1, "34.1"},    // 34.15 is not a double: below the tie
        {1.75,                     2, 1, "1.8"},
        {1.25,                     2, 1, "1.3"},
        {0.25,                     3, 1, "0.3"},
        {9.0,                      3, 1, "9.0"},
        {1.75,                     6, 1, "   1.8"},  // the width pads on the left
        {-1.25,                    5, 1, " -1.3"},   // away from zero on either side
        {2.5,                      1, 0, "3"},
        {0.0,                      5, 3, "0.000"},
    };
    // clang-format on
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << " %" << r.width << "." << r.precision << "f");
        EXPECT_STREQ(fixed(r.value, r.width, r.precision).s, r.text);
    }
    // The largest doubles print whole, as printf prints them.
    EXPECT_EQ(fixed(1.7e308, 2, 1).s, printf_text(1.7e308, 2, 1));
    EXPECT_EQ(fixed(0x1p50 + 0.25, 2, 1).s, std::string("1125899906842624.3"));
}

// Over a whole register field only the exact ties may differ from printf, and of those only
// the ones printf rounded down to an even digit.
TEST(Figure, OnlyTiesDifferFromPrintf) {
    std::vector<unsigned> vids;
    for (unsigned vid = 0; vid < 256; ++vid)
        if (printf_text(vid_volts(vid), 5, 3) != fixed(vid_volts(vid), 5, 3).s) vids.push_back(vid);
    const std::vector<unsigned> ties = {19, 39, 59, 79, 99, 119, 139, 159, 179, 199, 219, 239};
    EXPECT_EQ(vids, ties);

    unsigned differing = 0;
    for (unsigned field = 0; field < 65536; ++field) {
        const double volts = field / 8192.0;
        const std::string ours = fixed(volts, 5, 3).s;
        if (ours == printf_text(volts, 5, 3)) continue;
        ++differing;
        EXPECT_EQ(field % 1024, 512U) << field;  // a tie: an odd multiple of 1/16 V
    }
    EXPECT_EQ(differing, 32U);
}

}  // namespace
