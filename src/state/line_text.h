// Report text built in memory and handed to stdio in one call. A line of the report is many
// fragments, and a printf call per fragment cost more than everything else the report does;
// the numbers are formatted here as the printf conversions they replace would format them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

class line_text {
public:
    line_text() = default;
    line_text(const line_text&) = delete;
    line_text& operator=(const line_text&) = delete;

    // s as "%s".
    line_text& text(std::string_view s) {
        while (s.size() > sizeof buf_ - size_) {
            const std::size_t room = sizeof buf_ - size_;
            std::memcpy(buf_ + size_, s.data(), room);
            size_ += room;
            s.remove_prefix(room);
            flush();
        }
        std::memcpy(buf_ + size_, s.data(), s.size());
        size_ += s.size();
        return *this;
    }
    line_text& text(const char* s) { return text(std::string_view(s)); }
    line_text& character(char c) { return text(std::string_view(&c, 1)); }

    // v as "%*u" with this width (0: "%u"), widths up to 20.
    line_text& decimal(uint32_t v, int width = 0) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        return padded(digits, n, width);
    }

    // v as "%d".
    line_text& signed_decimal(int32_t v) {
        if (v >= 0) return decimal(static_cast<uint32_t>(v));
        character('-');
        return decimal(0u - static_cast<uint32_t>(v));
    }

    // v as "%X", or as "%0*X" with at least this many digits, zero-padded.
    line_text& hex(uint32_t v, int digits_at_least = 0) {
        static constexpr char digit[] = "0123456789ABCDEF";
        char digits[8];
        int n = 0;
        do {
            digits[n++] = digit[v & 0xF];
            v >>= 4;
        } while (v != 0);
        while (n < digits_at_least && n < 8) digits[n++] = '0';
        return padded(digits, n, 0);
    }
    // v as "%08X".
    line_text& hex8(uint32_t v) { return hex(v, 8); }

    std::string_view view() const { return {buf_, size_}; }

    // What was built, to stdout; the buffer is empty again.
    void write() { flush(); }

private:
    // digits[n-1] .. digits[0], right-aligned in width with blanks.
    line_text& padded(const char* digits, int n, int width) {
        char out[32];
        int k = 0;
        for (int pad = width - n; pad > 0 && k < 20; --pad) out[k++] = ' ';
        while (n > 0) out[k++] = digits[--n];
        return text(std::string_view(out, static_cast<std::size_t>(k)));
    }

    void flush() {
        if (size_ != 0) std::fwrite(buf_, 1, size_, stdout);
        size_ = 0;
    }

    char buf_[1024];
    std::size_t size_ = 0;
};
