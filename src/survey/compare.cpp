// Feature differences between machines.
#include "survey/compare.h"

namespace {

// The lines of one sign: bits set in `has` and clear in `lacks`, named or unnamed ones.
void add_lines(const feature_words& has, const feature_words& lacks, char sign, bool named,
               std::vector<std::string>& lines) {
    for (size_t w = 0; w < has.words.size(); ++w) {
        // The bits set in the first word and clear in the second: 0b0110 against 0b0011 leaves
        // 0b0100, so a feature both have, or neither has, gives no line.
        const uint32_t only = has.words[w] & ~lacks.words[w];
        for (unsigned bit = 0; bit < 32; ++bit) {
            if ((only >> bit & 1) == 0) continue;
            const feature_bit b{static_cast<uint8_t>(w), static_cast<uint8_t>(bit)};
            // A bit without a Linux name belongs to the unnamed group. Calls with `named` true and
            // false thus split the differing bits between them, none listed twice.
            if ((linux_feature_name(b) != nullptr) != named) continue;
            lines.push_back(std::string(1, sign) + " " + feature_name(b));
        }
    }
}

}  // namespace

std::vector<std::string> feature_differences(const feature_words& a, const feature_words& b) {
    std::vector<std::string> lines;
    // The order of these four calls is the order of the output: named before unnamed, and within
    // each, what a has before what b has.
    add_lines(a, b, '-', true, lines);
    add_lines(b, a, '+', true, lines);
    add_lines(a, b, '-', false, lines);
    add_lines(b, a, '+', false, lines);
    return lines;
}

std::vector<std::string> machine_differences(const std::vector<kind_features>& a,
                                             const std::vector<kind_features>& b,
                                             const std::string& a_name, const std::string& b_name) {
    if (a.size() != b.size()) {
        std::vector<std::string> lines = {a_name + " has " + std::to_string(a.size()) +
                                          (a.size() == 1 ? " kind" : " kinds") + " of CPU, " +
                                          b_name + " has " + std::to_string(b.size()) +
                                          ": compared by the features all CPUs of each have"};
        // The heading stays even where the shared features are equal, so machines with different
        // numbers of kinds never give an empty result.
        for (std::string& line : feature_differences(shared_features(a), shared_features(b)))
            lines.push_back(std::move(line));
        return lines;
    }
    if (a.size() == 1) return feature_differences(a[0].features, b[0].features);
    std::vector<std::string> lines;
    // Kinds are paired by their place in the two lists, whatever their core types or CPU numbers.
    // Two empty lists give no lines.
    for (size_t k = 0; k < a.size(); ++k)
        for (const std::string& line : feature_differences(a[k].features, b[k].features))
            lines.push_back("kind " + std::to_string(k) + ": " + line);
    return lines;
}
