// The line of each CPU's header, as the readers keep it: found again whatever the order the
// headers came in, and no line for a CPU without one.
#include "replay/header_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace {

TEST(HeaderLines, EveryHeaderIsFoundInAnyOrder) {
    const std::vector<std::vector<uint32_t>> orders = {
        {},
        {0},
        {0, 1, 2, 3, 4, 5, 6, 7},                 // as the dumps write them
        {7, 6, 5, 4, 3, 2, 1, 0},                 // every one out of order
        {4, 0, 5, 1, 6, 2, 7, 3},                 // in order and out of it in turn
        {2, 9, 0x7FFFFFFF, 1, 0, 8, 3},           // below the first and between
        {10, 20, 30, 15, 25, 35, 5, 0x7FFFFFFE},  // aside ones between in-order ones
    };
    for (const auto& order : orders) {
        header_lines lines;
        std::map<uint32_t, uint64_t> expected;
        uint64_t line = 3;
        for (const uint32_t cpu : order) {
            EXPECT_EQ(lines.find(cpu), 0U) << cpu;
            lines.add(cpu, line);
            expected[cpu] = line;
            line += 7;
        }
        for (const auto& e : expected) EXPECT_EQ(lines.find(e.first), e.second) << e.first;
        for (const uint32_t absent : {0U, 11U, 12U, 0x7FFFFFFDU, 0xFFFFFFFFU}) {
            if (expected.count(absent) == 0) {
                EXPECT_EQ(lines.find(absent), 0U) << absent;
            }
        }
    }
}

}  // namespace
