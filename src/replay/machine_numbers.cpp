#include "replay/machine_numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "state/hex_digit.h"

namespace machine_text {

num_status parse_unsigned(std::string_view s, uint64_t max, uint64_t& out) {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s.remove_prefix(2);
    if (s.empty()) return num_status::MALFORMED;
    uint64_t v = 0;
    bool overflow = false;
    if (hex) {
        for (const char c : s) {
            const unsigned d = digit_value(c);
            if (d >= 16) return num_status::MALFORMED;
            // The next shift would push out a set top digit. The flag does not end the loop, so a
            // bad character further on still makes the token MALFORMED rather than TOO_WIDE.
            overflow = overflow || (v >> 60) != 0;
            v = v << 4 | d;
        }
    } else {
        for (const char c : s) {
            const unsigned d = digit_value(c);
            if (d >= 10) return num_status::MALFORMED;
            // True exactly when v * 10 + d would pass 2^64 - 1: after 1844674407370955161 a 5
            // still fits, a 6 does not.
            overflow = overflow || v > (UINT64_MAX - d) / 10;
            v = v * 10 + d;
        }
    }
    if (overflow || v > max) return num_status::TOO_WIDE;
    out = v;
    return num_status::OK;
}

num_status parse_signed32(std::string_view s, int32_t& out) {
    uint64_t v = 0;
    if (!s.empty() && s[0] == '-') {
        const num_status st = parse_unsigned(s.substr(1), 0x80000000ULL, v);
        if (st != num_status::OK) return st;
        // Negated as unsigned, where wrapping is defined: -5 becomes 0xFFFFFFFB, and 0x80000000
        // stays itself, which is INT32_MIN.
        out = static_cast<int32_t>(static_cast<uint32_t>(0U - static_cast<uint32_t>(v)));
        return num_status::OK;
    }
    const num_status st = parse_unsigned(s, 0xFFFFFFFFULL, v);
    if (st != num_status::OK) return st;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return num_status::OK;
}

num_status parse_mhz(std::string_view s, double& out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t v = 0;
        const num_status st = parse_unsigned(s, UINT64_MAX, v);
        if (st == num_status::OK) out = static_cast<double>(v);
        return st;
    }
    size_t i = 0;
    while (i < s.size() && digit_value(s[i]) < 10) ++i;
    if (i == 0) return num_status::MALFORMED;
    if (i < s.size()) {
        if (s[i] != '.') return num_status::MALFORMED;
        size_t j = i + 1;
        while (j < s.size() && digit_value(s[j]) < 10) ++j;
        if (j == i + 1 || j != s.size()) return num_status::MALFORMED;
    }
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    if (!std::isfinite(v)) return num_status::TOO_WIDE;
    out = v;
    return num_status::OK;
}

}  // namespace machine_text
