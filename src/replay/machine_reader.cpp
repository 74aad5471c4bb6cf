// The machine-file form, line by line: the general path of a line, and the leaves it stores.
#include "replay/machine_reader.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "state/hex_digit.h"

namespace machine_text {

std::string machine_reader::line(std::string_view text, uint64_t number) {
    if (quick_header(text, number)) return "";
    const std::string_view s = strip(text);
    if (s.empty()) return "";
    tokenize(s, tokens_);
    number_ = number;
    std::string reason = statement(tokens_);
    if (reason.empty() && tokens_[0] != "CPU:" && tokens_[0] != "CPU") statements_ = true;
    return reason;
}

bool machine_reader::general_line(std::string_view text, uint64_t number,
                                  machine_file_error& error) {
    // The common msr line on a short path; a second line for the MSR goes the general way,
    // which says so.
    uint32_t index = 0;
    uint64_t value = 0;
    if (quick_msr_line(text, index, value) && current().msrs.add(index, &value, 1)) {
        number_ = number;
        statements_ = true;
        return true;
    }
    std::string reason = line(text, number);
    if (reason.empty()) return true;
    error = {number, std::move(reason)};
    return false;
}

// "CPU N:" as `cpuid -r` writes it, N decimal without a leading zero, read without cutting
// the line into tokens. False for any other spelling, and for a CPU whose header came
// before, which header() then refuses.
bool machine_reader::quick_header(std::string_view text, uint64_t number) {
    const char* const p = text.data();
    const char* e = p + text.size();
    while (e > p && is_space(e[-1])) --e;
    if (e - p < 6 || std::memcmp(p, "CPU ", 4) != 0 || e[-1] != ':') return false;
    const char* q = p + 4;
    if (*q == '0' && e - q != 2) return false;
    uint64_t n = 0;
    for (--e; q < e; ++q) {
        const unsigned d = digit_value(*q);
        if (d >= 10 || n > 0x7FFFFFFF) return false;
        n = n * 10 + d;
    }
    if (n > 0x7FFFFFFF) return false;
    number_ = number;
    return open_cpu(static_cast<uint32_t>(n));
}

// CPU `cpu`'s section begun; false when its header came before.
bool machine_reader::open_cpu(uint32_t cpu) {
    cpu_ = cpu;
    if (headers_.find(cpu_) != 0) return false;
    headers_.add(cpu_, number_);
    const recorded_cpu* const previous = current_;
    current_ = &m_.cpus[cpu_];
    if (previous == nullptr) return true;
    if (current_->leaves.empty()) current_->leaves.reserve(previous->leaves.size());
    if (current_->msrs.empty() && !previous->msrs.empty())
        current_->msrs.reserve(previous->msrs.size());
    return true;
}

}  // namespace machine_text
