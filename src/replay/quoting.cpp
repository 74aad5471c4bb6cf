#include "replay/quoting.h"

std::string escaped_text(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string q;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            q += "\\x";
            q += digits[c >> 4];
            q += digits[c & 15];
        }
    }
    return q;
}

std::string quoted_token(std::string_view token) {
    constexpr size_t SHOWN = 40;
    std::string q = escaped_text(token.substr(0, SHOWN));
    if (token.size() > SHOWN) q += "...";
    return q;
}
