// Whole reports of the recorded machines in tests/machines/, compared with the golden
// files in tests/golden/ (tools/regen-golden writes them; review its diff).
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "replay.h"

namespace {

struct golden_case {
    std::string name;
    int status;
    std::string machine;
    std::vector<std::string> args;
    std::string test_name;  // the name, or for a second machine of a name the name and machine
};

// A test name of letters, digits and '_'.
std::string identifier(std::string text) {
    for (char& ch : text)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return text;
}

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
        c.test_name = identifier(c.name);
        for (const golden_case& earlier : cases)
            if (earlier.name == c.name)
                c.test_name =
                    identifier(c.name + "_on_" + c.machine.substr(0, c.machine.rfind('.')));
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

// How a case shows in the test list and in failures.
void PrintTo(const golden_case& c, std::ostream* os) { *os << c.name << " on " << c.machine; }

// One test per line of cases.txt, named after the case.
class GoldenReport : public testing::TestWithParam<golden_case> {};

TEST_P(GoldenReport, MatchesItsGoldenFile) {
    const golden_case& c = GetParam();
    const replay_result r = replay_file(test_path("machines/" + c.machine), c.args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(without_build_line(r.out), read_file(test_path("golden/" + c.name + ".out")))
        << c.name;
}

std::string case_name(const testing::TestParamInfo<golden_case>& info) {
    return info.param.test_name;
}

INSTANTIATE_TEST_SUITE_P(Machines, GoldenReport, testing::ValuesIn(read_cases()), case_name);

TEST(GoldenCases, TheListIsReadAndEveryCaseHasItsFile) {
    const std::vector<golden_case> cases = read_cases();
    EXPECT_GE(cases.size(), 20u);
    for (const golden_case& c : cases) {
        EXPECT_FALSE(read_file(test_path("golden/" + c.name + ".out")).empty()) << c.name;
        EXPECT_FALSE(read_file(test_path("machines/" + c.machine)).empty()) << c.machine;
    }
}

}  // namespace
