// A whole report of a machine with eight cores whose sensors never give a valid reading
// sleeps for over two and a half seconds of virtual time: every sleep is accounted for in
// the trace, and the clock the measurement reads is the virtual one.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "replay.h"

namespace {

TEST(VirtualTime, EightCoresSleepOnTheVirtualClock) {
    std::ifstream in(test_path("machines/intel-8core-coffee-lake.txt"));
    std::stringstream text;
    text << in.rdbuf();
    // 200 sensor reads a core, 1 ms apart.
    const std::string never_valid =
        std::regex_replace(text.str(), std::regex("msr 0x19C = [^\n]*"), "msr 0x19C = 0x08000000");
    const replay_result r = replay("trace\n" + never_valid);
    ASSERT_EQ(r.status, 0);
    unsigned slept_ms = 0;
    for (const std::string& line : lines_with(r.err, "sleep "))
        slept_ms += static_cast<unsigned>(std::stoul(line.substr(6)));
    EXPECT_EQ(lines_with(r.err, "sleep 64").size(), 8u);
    EXPECT_EQ(slept_ms, 500u + 8 * (64 + 200));
    // The counter runs at the file's 3600 MHz over exactly the 500 ms slept: a clock that
    // real time moved would measure less.
    EXPECT_EQ(lines_with(r.out, "TSC measured CPU core speed: 3600MHz ").size(), 1u) << r.out;
}

}  // namespace
