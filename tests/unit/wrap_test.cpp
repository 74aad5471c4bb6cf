// Doubles reduced to whole numbers modulo 2^64, as the counter and the "%u" figures need.
#include "state/wrap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Wrap, FloorModulo2To64) {
    struct wrap_case {
        double v;
        uint64_t wrapped;
    };
    const wrap_case cases[] = {
        {0.0, 0},
        {0.99, 0},
        {3392.5, 3392},
        {18446744073709549568.0, 18446744073709549568ULL},  // largest double below 2^64
        {18446744073709551616.0, 0},                        // 2^64
        {18446744073709551616.0 * 3 + 1048576.0, 1048576},
        {0x1p100 + 0x1p60, 1152921504606846976ULL},
        {1e30, 5076964154930102272ULL},
        {0x1p116, 0},
        {1e300, 0},
        {-1.0, 0},
        {NAN, 0},
    };
    for (const wrap_case& c : cases) EXPECT_EQ(floor_mod_2_64(c.v), c.wrapped) << c.v;
}

}  // namespace
