/*
 * Turns input pieces of any size into whole numbered lines for reader_, keeping an unfinished line
 * in partial_ until its line feed comes. take() caps the bytes and passes them to lines(), which
 * tries the reader's quick path before cutting a line for one(). finish() must come last: a final
 * line without a line feed is read there.
 */
#include "replay/line_feed.h"

#include <cstring>

namespace machine_text {

bool line_feed::one(std::string_view line, machine_file_error& error) {
    // A UTF-8 byte-order mark, as some editors write one at the start of a file.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (number_ == 0 && line.substr(0, BOM.size()) == BOM) line.remove_prefix(BOM.size());
    const bool ok = reader_.line(line, number_ + 1, error);
    ++number_;  // after the line is read: an exception leaves it the number of lines read
    return ok;
}

bool line_feed::take(const char* data, size_t size, machine_file_error& error) {
    // Cannot wrap below zero, since total_ grows by at most the room left.
    const uint64_t room = MACHINE_FILE_MAX_BYTES - total_;
    const bool over = size > room;
    const size_t n = over ? static_cast<size_t>(room) : size;
    total_ += n;
    // Bytes within the limit are read first, so a fault in them is reported before the size.
    if (!lines(data, data + n, error)) return false;
    if (!over) return true;
    error = {number_ + 1, "input larger than 256 MiB (the limit of the reader)"};
    return false;
}

bool line_feed::lines(const char* p, const char* e, machine_file_error& error) {
    while (p < e) {
        if (partial_.empty()) {
            // Tried only at a line's start: while partial_ holds text, p points into the middle of
            // a line.
            const char* const end = reader_.quick_line(p, e, number_ + 1);
            if (end != nullptr) {
                ++number_;
                p = end + 1;
                continue;
            }
        }
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
        const char* const end = nl == nullptr ? e : nl;
        const size_t length = static_cast<size_t>(end - p);
        // Checked before appending, so partial_ stays within the limit however many pieces a line
        // spans.
        if (partial_.size() + length > MACHINE_FILE_MAX_LINE) {
            error = {number_ + 1, "line longer than 1 MiB (the limit of the reader)"};
            return false;
        }
        if (nl == nullptr) {
            partial_.append(p, length);
            return true;
        }
        if (partial_.empty()) {
            if (!one(std::string_view(p, length), error)) return false;
        } else {
            partial_.append(p, length);
            if (!one(partial_, error)) return false;
            partial_.clear();
        }
        p = nl + 1;
    }
    return true;
}

bool line_feed::finish(machine_file_error& error) {
    if (!partial_.empty() && !one(partial_, error)) return false;
    partial_.clear();
    return reader_.finish(error);
}

}  // namespace machine_text
