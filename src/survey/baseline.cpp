// The baseline line.
#include "survey/baseline.h"

#include "survey/levels.h"

std::string baseline_text(const feature_words& shared) {
    std::string text;
    for (size_t w = 0; w < shared.words.size(); ++w)
        for (unsigned bit = 0; bit < 32; ++bit) {
            const feature_bit b{static_cast<uint8_t>(w), static_cast<uint8_t>(bit)};
            if (!shared.has(b)) continue;
            text += feature_name(b);
            // Each name brings its own blank, so the parenthesis below follows directly, and a set
            // without features gives the parenthesis alone, with no leading blank.
            text += ' ';
        }
    const int level = x86_64_level(shared);
    return text + "(" +
           (level == 0 ? std::string("not x86-64") : "x86-64-v" + std::to_string(level)) + ")";
}
