#include "replay/quoting.h"

std::string quoted_token(std::string_view token) {
    constexpr size_t SHOWN = 40;
    std::string q = escaped_text(token.substr(0, SHOWN));
    if (token.size() > SHOWN) q += "...";
    return q;
}
