// Reader of recorded-machine files. Strict: every line is one known statement, every
// number fits its field, nothing is given twice; the first fault names its line. The
// input streams through a buffer of a few lines, never held whole (line_feed.h); the first
// line that holds registers tells whether it is a machine file or a dump of another form
// (text_reader.h, dump_forms.h). The machine-file form: machine_reader.h, its statements in
// machine_statements.cpp, their numbers in machine_numbers.h, the fast paths of the common
// leaf line in leaf_lines.h; per-CPU directories in cpu_directory.h. Here: the entry points;
// the types they fill in machine_types.h, the quoting of messages in quoting.h.
#include "replay/machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "replay/cpu_directory.h"
#include "replay/input_file.h"
#include "replay/line_feed.h"
#include "state/escaped_text.h"

namespace {

using machine_text::line_feed;

// The input read with the descriptor's own reads, not through a stdio stream, whose opening,
// buffer and closing cost more than the reading of a small file.
bool read_stream(int fd, line_feed& feed, machine_file_error& error) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > MACHINE_FILE_MAX_BYTES) {
        error = {0, "file larger than 256 MiB (the limit of the reader)"};
        return false;
    }
    // 16 KiB a read: a larger buffer saves a few reads of a large file and costs its pages.
    // On the stack: the heap's allocation and release of it cost more than a small file's
    // reading of a line.
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {0, std::string("cannot read: ") + std::strerror(errno)};
            return false;
        }
        if (n == 0) return feed.finish(error);
        if (!feed.take(buffer, static_cast<size_t>(n), error)) return false;
    }
}

}  // namespace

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
    struct stat st {};
    if (!standard_input && stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return read_cpu_directory(path, out, error);
    const int fd = standard_input ? STDIN_FILENO : open(path, INPUT_OPEN_FLAGS);
    if (fd < 0) {
        error = {0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    out = machine_file();
    line_feed feed(out);
    bool ok = false;
    try {
        ok = read_stream(fd, feed, error);
    } catch (const std::bad_alloc&) {
        error = {feed.current_line(), "out of memory"};
    } catch (const std::length_error&) {
        error = {feed.current_line(), "out of memory"};
    }
    if (!standard_input) close(fd);
    if (!ok) out = machine_file();
    return ok;
}

std::string fault_place(const char* path, const machine_file_error& error) {
    std::string place = shown_name(path);
    if (!error.entry.empty()) {
        if (place.empty() || place.back() != '/') place += '/';
        place += escaped_text(error.entry);
    }
    return place + ":" + std::to_string(error.line);
}
