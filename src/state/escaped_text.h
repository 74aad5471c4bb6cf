// Text from outside the program (file names, arguments, another process's name, a token of a
// machine file) as a message on standard error shows it: every byte outside printable ASCII
// written as \xNN, so that it cannot break the line or reach the terminal as a control
// sequence. The one escaper of every message of both programs and of the ring-0 library.
#pragma once
#include <string>
#include <string_view>

// Every byte outside printable ASCII (0x20-0x7E) as \xNN, in upper-case digits.
inline std::string escaped_text(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string q;
    q.reserve(text.size());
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

// A file name as a message leads with it ("NAME: why"): escaped, and an empty name as '', so
// that the message still shows there was one.
inline std::string shown_name(std::string_view name) {
    return name.empty() ? std::string("''") : escaped_text(name);
}
