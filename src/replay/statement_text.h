// A machine-file line as statements are read from it: without its comment and surrounding
// white space, cut into tokens.
#pragma once
#include <string_view>
#include <vector>

namespace machine_text {

using tokens = std::vector<std::string_view>;

// Blank, tab, CR, LF, VT and FF.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The statement of a line: without its comment and surrounding white space.
std::string_view strip(std::string_view s);
// Splits a statement into tokens at blanks and tabs; '=' is a token of its own.
void tokenize(std::string_view line, tokens& out);

}  // namespace machine_text
