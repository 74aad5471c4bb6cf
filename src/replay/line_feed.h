// The reader's input, cut into lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/machine_types.h"
#include "replay/text_reader.h"

namespace machine_text {

// Cuts the input into lines as it comes, in pieces of any size, and holds the limits on
// the input's size and a line's length.
class line_feed {
public:
    explicit line_feed(machine_file& out) : reader_(out) {}

    // Takes the next piece of the input; false with the first fault.
    bool take(const char* data, size_t size, machine_file_error& error);

    // The end of the input; false with the first fault.
    bool finish(machine_file_error& error);

    // The number of the line being read.
    uint64_t current_line() const { return number_ + 1; }

private:
    bool lines(const char* p, const char* e, machine_file_error& error);

    // Inline in the loop over the lines: one call a piece of input, not one a line.
    [[gnu::always_inline]] inline bool one(std::string_view line, machine_file_error& error);

    text_reader reader_;
    uint64_t number_ = 0;  // lines read whole
    uint64_t total_ = 0;   // bytes taken
    std::string partial_;  // the start of a line whose end has not come yet
};

}  // namespace machine_text
