// Reader of recorded-machine files. Strict: every line is one known statement, every
// number fits its field, nothing is given twice; the first fault names its line. The
// input streams through a buffer of a few lines, never held whole (line_feed.h); the first
// line that holds registers tells whether it is a machine file or a dump of another form
// (text_reader.h, dump_forms.h). The machine-file form: machine_reader.h, its statements in
// machine_statements.cpp, their numbers in machine_numbers.h, the fast paths of the common
// leaf line in leaf_lines.h. Here: the leaf table, the entry points and the quoting of
// messages.
#include "replay/machine_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "replay/line_feed.h"

// A line number fits the 32 bits the leaf table keeps of it: every line takes a byte at least.
static_assert(MACHINE_FILE_MAX_BYTES < (1ULL << 32));

namespace {

using machine_text::line_feed;

bool read_stream(std::FILE* f, line_feed& feed, machine_file_error& error) {
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > MACHINE_FILE_MAX_BYTES) {
        error = {0, "file larger than 256 MiB (the limit of the reader)"};
        return false;
    }
    // 16 KiB a read: a larger buffer saves a few reads of a large file and costs its pages.
    constexpr size_t SIZE = 16384;
    const std::unique_ptr<char[]> buffer(new char[SIZE]);
    for (;;) {
        const size_t n = std::fread(buffer.get(), 1, SIZE, f);
        if (n > 0 && !feed.take(buffer.get(), n, error)) return false;
        if (n == SIZE) continue;
        if (std::ferror(f) != 0) {
            error = {0, std::string("cannot read: ") + std::strerror(errno)};
            return false;
        }
        return feed.finish(error);
    }
}

}  // namespace

leaf_table::const_iterator leaf_table::find(uint64_t key) const {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                                     [](const value_type& e, uint64_t k) { return e.first < k; });
    return it != sorted_.end() && it->first == key ? it : sorted_.end();
}

const cpuid_regs& leaf_table::at(uint64_t key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("leaf_table::at");
    return it->second;
}

bool leaf_table::add_out_of_order(uint64_t key, const cpuid_regs& value, uint64_t line,
                                  first_line& first) {
    const auto it = find(key);
    if (it != sorted_.end()) {
        first = {&it->second, line_of(static_cast<size_t>(it - sorted_.begin()))};
        return false;
    }
    const auto placed = aside_.emplace(key, std::make_pair(value, static_cast<uint32_t>(line)));
    first = {&placed.first->second.first, placed.first->second.second};
    return placed.second;
}

void leaf_table::start_run(uint64_t line) {
    if (sorted_.empty())
        first_run_line_ = static_cast<uint32_t>(line);
    else
        runs_.push_back({static_cast<uint32_t>(sorted_.size()), static_cast<uint32_t>(line)});
    next_line_ = line;
}

uint64_t leaf_table::line_of(size_t index) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](size_t i, const run& r) { return i < r.index; });
    if (after == runs_.begin()) return first_run_line_ + index;
    const run& r = *(after - 1);
    return r.line + (index - r.index);
}

void leaf_table::seal() {
    std::vector<run>().swap(runs_);
    if (aside_.empty()) return;
    std::vector<value_type> all;
    all.reserve(size());
    auto next = sorted_.begin();
    for (const auto& entry : aside_) {
        for (; next != sorted_.end() && next->first < entry.first; ++next) all.push_back(*next);
        all.emplace_back(entry.first, entry.second.first);
    }
    all.insert(all.end(), next, sorted_.end());
    sorted_.swap(all);
    aside_.clear();
}

bool parse_machine_text(const std::string& text, machine_file& out, machine_file_error& error) {
    out = machine_file();
    line_feed feed(out);
    try {
        return feed.take(text.data(), text.size(), error) && feed.finish(error);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out = machine_file();
    error = {feed.current_line(), "out of memory"};
    return false;
}

bool read_machine_file(const char* path, machine_file& out, machine_file_error& error) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE* f = standard_input ? stdin : std::fopen(path, "rb");
    if (f == nullptr) {
        error = {0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    out = machine_file();
    line_feed feed(out);
    bool ok = false;
    try {
        ok = read_stream(f, feed, error);
    } catch (const std::bad_alloc&) {
        error = {feed.current_line(), "out of memory"};
    } catch (const std::length_error&) {
        error = {feed.current_line(), "out of memory"};
    }
    if (!standard_input) std::fclose(f);
    if (!ok) out = machine_file();
    return ok;
}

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
