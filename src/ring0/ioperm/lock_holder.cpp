// Who holds a device's lock. A line of /proc/locks reads
//   "1: FLOCK  ADVISORY  WRITE 1234 00:05:1051 0 EOF"
// and a process waiting for that lock adds "1: -> FLOCK  ADVISORY  WRITE 5678 00:05:1051 0 EOF".
// Read by hand rather than by string streams: they would bring the C++ locales into the
// static replay program, whose start-up relocates their tables on every run.
#include "ring0/ioperm/lock_holder.h"

#include <cstddef>
#include <string_view>

#include "state/escaped_text.h"
#include "state/hex_digit.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The digits of `text` in base 10 or 16 as a number; false for an empty text, another
// character or a number too wide.
bool whole_number(std::string_view text, unsigned base, unsigned long& value) {
    if (text.empty()) return false;
    unsigned long v = 0;
    for (const char c : text) {
        const unsigned d = digit_value(c);
        if (d >= base || v > (~0UL - d) / base) return false;
        v = v * base + d;
    }
    value = v;
    return true;
}

// "MAJOR:MINOR:INODE" of a line (hexadecimal, hexadecimal, decimal), parsed; false where it
// is something else.
bool parse_file_id(std::string_view id, unsigned long& major, unsigned long& minor,
                   unsigned long& inode) {
    const size_t first = id.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = id.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    return whole_number(id.substr(0, first), 16, major) &&
           whole_number(id.substr(first + 1, second - first - 1), 16, minor) &&
           whole_number(id.substr(second + 1), 10, inode);
}

// The first `max` blank-separated words of a line; how many there are, up to `max`.
size_t first_words(std::string_view line, std::string_view* words, size_t max) {
    size_t count = 0;
    size_t at = 0;
    while (count < max) {
        while (at < line.size() && is_blank(line[at])) ++at;
        if (at == line.size()) break;
        size_t end = at;
        while (end < line.size() && !is_blank(line[end])) ++end;
        words[count++] = line.substr(at, end - at);
        at = end;
    }
    return count;
}

}  // namespace

pid_t flock_holder(const std::string& locks, unsigned major, unsigned minor, unsigned long inode) {
    const std::string_view text = locks;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // number, kind, advisory, access, pid, MAJOR:MINOR:INODE
        std::string_view words[6];
        if (first_words(line, words, 6) != 6 || words[1] != "FLOCK")
            continue;  // a waiter ("->"), or a POSIX or OFD lock
        unsigned long pid = 0, line_major = 0, line_minor = 0, line_inode = 0;
        if (!whole_number(words[4], 10, pid) || pid == 0 || pid > 0x7FFFFFFF ||
            !parse_file_id(words[5], line_major, line_minor, line_inode))
            continue;
        if (line_major == major && line_minor == minor && line_inode == inode)
            return static_cast<pid_t>(pid);
    }
    return -1;
}

std::string holder_text(pid_t pid, const std::string& name, bool parent) {
    if (pid < 0) return "another process holds its lock";
    std::string text = "process " + std::to_string(pid);
    if (!name.empty()) text += " (" + escaped_text(name) + ")";
    if (parent) text += ", this run's parent,";
    return text + " holds its lock";
}
