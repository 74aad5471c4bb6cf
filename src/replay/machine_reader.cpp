// The machine-file form, line by line: the general path of a line, and the leaves it stores.
#include "replay/machine_reader.h"

#include <string>
#include <utility>
#include <vector>

namespace machine_text {

std::string machine_reader::line(std::string_view text, uint64_t number) {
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
    if (quick_msr_line(text, index, value) &&
        current().msrs.emplace(index, std::vector<uint64_t>{value}).second) {
        number_ = number;
        statements_ = true;
        return true;
    }
    std::string reason = line(text, number);
    if (reason.empty()) return true;
    error = {number, std::move(reason)};
    return false;
}

}  // namespace machine_text
