/*
 * Turns a raw line into tokens in two steps: strip drops the comment and the outer white space,
 * and tokenize cuts up what is left. Both give views into the caller's buffer without copying, so
 * that buffer must outlive the tokens.
 */
#include "replay/statement_text.h"

namespace machine_text {

namespace {

// Blank, tab and '=' end a token.
struct separator_table {
    bool separator[256];
    constexpr separator_table() : separator() {
        separator[static_cast<unsigned char>(' ')] = true;
        separator[static_cast<unsigned char>('\t')] = true;
        separator[static_cast<unsigned char>('=')] = true;
    }
};
constexpr separator_table separators;

bool is_separator(char c) { return separators.separator[static_cast<unsigned char>(c)]; }

}  // namespace

void tokenize(std::string_view line, tokens& out) {
    out.clear();
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        while (i < n && !is_separator(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
        // "a = =b" gives a, =, = and b: runs of blanks leave no empty token, while each '=' is
        // kept.
        if (i < n && line[i] == '=') out.push_back(line.substr(i, 1));
        ++i;
    }
}

std::string_view strip(std::string_view s) {
    // Without a '#', find gives npos and substr keeps the whole line.
    s = s.substr(0, s.find('#'));
    size_t b = 0;
    size_t e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace machine_text
