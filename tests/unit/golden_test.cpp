// Whole reports of the recorded machines in tests/machines/, compared with the golden
// files in tests/golden/ (tools/regen-golden writes them; review its diff).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "replay.h"

namespace {

struct golden_case {
    std::string name;
    int status;
    std::string machine;
    std::vector<std::string> args;
};

// tests/golden/cases.txt: one case a line, "NAME STATUS MACHINE [ARG...]".
std::vector<golden_case> read_cases() {
    std::vector<golden_case> cases;
    std::ifstream in(test_path("golden/cases.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        golden_case c;
        words >> c.name >> c.status >> c.machine;
        std::string arg;
        while (words >> arg) c.args.push_back(arg);
        cases.push_back(c);
    }
    return cases;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The build line is the only part of the output that depends on the build.
std::string without_build_line(const std::string& out) {
    const size_t start = out.find("\nCompiled by ");
    if (start == std::string::npos) return out;
    const size_t end = out.find('\n', start + 1);
    return out.substr(0, start) + "\nCompiled by *" + out.substr(end);
}

TEST(GoldenReport, EveryRecordedMachine) {
    const std::vector<golden_case> cases = read_cases();
    ASSERT_FALSE(cases.empty());
    for (const golden_case& c : cases) {
        const replay_result r = replay_file(test_path("machines/" + c.machine), c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(without_build_line(r.out), read_file(test_path("golden/" + c.name + ".out")))
            << c.name;
    }
}

}  // namespace
