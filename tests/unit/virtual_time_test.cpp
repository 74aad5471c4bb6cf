// A whole report of a machine with eight cores sleeps over a second of virtual time and
// takes next to no real time.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "replay.h"

namespace {

TEST(VirtualTime, EightCoresSleepWithoutWaiting) {
    std::ifstream in(test_path("machines/intel-8core-coffee-lake.txt"));
    std::stringstream text;
    text << in.rdbuf();
    const auto start = std::chrono::steady_clock::now();
    const replay_result r = replay("trace\n" + text.str());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.status, 0);
    unsigned slept_ms = 0;
    for (const std::string& line : lines_with(r.err, "sleep "))
        slept_ms += static_cast<unsigned>(std::stoul(line.substr(6)));
    EXPECT_EQ(lines_with(r.err, "sleep 64").size(), 8u);
    EXPECT_GE(slept_ms, 500u + 8 * 64);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 250);
}

}  // namespace
