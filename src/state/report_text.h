// Report text built in memory and handed to stdio in one call. A line of the report is many
// fragments, and a printf call per fragment cost more than everything else the report does;
// the numbers are formatted here as the printf conversions they replace would format them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// Every byte as two hexadecimal digits, "00" to "FF".
struct hex_pair_table {
    char digits[256][2];
    constexpr hex_pair_table() : digits() {
        constexpr char digit[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            digits[b][0] = digit[b >> 4];
            digits[b][1] = digit[b & 0xF];
        }
    }
};
inline constexpr hex_pair_table hex_pairs;

class report_text {
public:
    // The buffer is left unset: only its first size_ bytes, each written before, are read.
    // cppcheck-suppress uninitMemberVar
    report_text() = default;
    report_text(const report_text&) = delete;
    report_text& operator=(const report_text&) = delete;

    // s as "%s".
    [[gnu::always_inline]] report_text& text(std::string_view s) {
        if (s.size() <= sizeof buf_ - size_) {  // the usual case: it fits
            std::memcpy(buf_ + size_, s.data(), s.size());
            size_ += s.size();
            return *this;
        }
        return long_text(s);
    }
    report_text& text(const char* s) { return text(std::string_view(s)); }
    report_text& character(char c) {
        if (size_ == sizeof buf_) flush();
        buf_[size_++] = c;
        return *this;
    }

    // v as "%*u" with this width (0: "%u"), widths up to 20.
    report_text& decimal(uint32_t v, int width = 0) {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        return padded(digits, n, width);
    }

    // v as "%d".
    report_text& signed_decimal(int32_t v) {
        if (v >= 0) return decimal(static_cast<uint32_t>(v));
        character('-');
        return decimal(0u - static_cast<uint32_t>(v));
    }

    // v as "%X", or as "%0*X" with at least this many digits (up to 8), zero-padded.
    report_text& hex(uint32_t v, int digits_at_least = 0) {
        static constexpr char digit[] = "0123456789ABCDEF";
        unsigned n = 1;  // the digits v needs
        while (n < 8 && (v >> (4 * n)) != 0) ++n;
        if (digits_at_least > static_cast<int>(n))
            n = digits_at_least < 8 ? static_cast<unsigned>(digits_at_least) : 8;
        char out[8];
        for (unsigned i = 0; i < n; ++i) out[i] = digit[(v >> (4 * (n - 1 - i))) & 0xF];
        return text(std::string_view(out, n));
    }
    // v as "%08X": most of the dump lines, written in place a byte (two digits) at a time.
    [[gnu::always_inline]] report_text& hex8(uint32_t v) {
        if (sizeof buf_ - size_ < 8) return hex(v, 8);
        char* const p = buf_ + size_;
        std::memcpy(p, hex_pairs.digits[v >> 24], 2);
        std::memcpy(p + 2, hex_pairs.digits[(v >> 16) & 0xFF], 2);
        std::memcpy(p + 4, hex_pairs.digits[(v >> 8) & 0xFF], 2);
        std::memcpy(p + 6, hex_pairs.digits[v & 0xFF], 2);
        size_ += 8;
        return *this;
    }

    std::string_view view() const { return {buf_, size_}; }

    // What was built, to stdout; the buffer is empty again.
    void write() { flush(); }

private:
    // s in pieces, the buffer written each time it is full; out of line, as it is rare.
    [[gnu::noinline]] report_text& long_text(std::string_view s) {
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

    // digits[n-1] .. digits[0], right-aligned in width with blanks.
    report_text& padded(const char* digits, int n, int width) {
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
