// Per-CPU directories: the puN files found in the directory, read in CPU order, each line
// "MASK EAX EBX ECX EDX => EAX EBX ECX EDX" in hexadecimal without 0x. MASK bit 0 says the
// writer set EAX (the leaf), bit 2 ECX (the sub-leaf; clear: sub-leaf 0).
#include "replay/cpu_directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>
#include <vector>

#include "replay/hex_pairs.h"
#include "replay/input_file.h"
#include "replay/quoting.h"
#include "state/hex_digit.h"

namespace {

constexpr const char* LINE_FORM = "expected 'MASK EAX EBX ECX EDX => EAX EBX ECX EDX'";

bool is_space(char c) { return c == ' ' || c == '\t' || (c >= '\n' && c <= '\r'); }

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

// The blank-separated words of a line, at most `max` of them; false when there are more.
bool split_words(std::string_view s, std::string_view* words, size_t max, size_t& count) {
    count = 0;
    size_t at = 0;
    while (at < s.size()) {
        while (at < s.size() && is_space(s[at])) ++at;
        if (at == s.size()) break;
        size_t end = at;
        while (end < s.size() && !is_space(s[end])) ++end;
        if (count == max) return false;
        words[count++] = s.substr(at, end - at);
        at = end;
    }
    return true;
}

// A hexadecimal number without 0x, below 2^32; the reason it is refused otherwise.
std::string hex_number(std::string_view word, const char* what, uint32_t& value) {
    uint64_t v = 0;
    for (const char c : word) {
        const unsigned d = digit_value(c);
        if (d >= 16)
            return std::string("malformed ") + what + " '" + quoted_token(word) +
                   "': expected a hexadecimal number";
        v = v << 4 | d;
        if (v > 0xFFFFFFFF)
            return std::string("number too wide for ") + what + ": '" + quoted_token(word) + "'";
    }
    value = static_cast<uint32_t>(v);
    return "";
}

bool same_registers(const cpuid_regs& a, const cpuid_regs& b) {
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

// The whole of a small file into `buffer` from its start, `size` bytes, at most `room`; false
// with the reason otherwise. The buffer only grows, one for every file of the directory, and
// keeps room after the file's bytes (for the line feed that read_cpu_file needs there).
// A CPU's file is a regular file (a link to one included): a FIFO planted in the directory
// would keep the open waiting for a writer.
bool read_whole(const char* path, uint64_t room, std::vector<char>& buffer, size_t& size,
                std::string& reason) {
    struct stat st {};
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    const int fd = open(path, INPUT_OPEN_FLAGS);
    if (fd < 0) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    size = 0;
    bool ok = true;
    for (;;) {
        constexpr size_t GROWTH = 16384;
        if (buffer.size() - size < GROWTH / 4) buffer.resize(buffer.size() + GROWTH);
        // At most GROWTH a read: the count is an unsigned int on Windows.
        const auto most = static_cast<unsigned>(std::min(buffer.size() - size, GROWTH));
        const ssize_t n = read(fd, buffer.data() + size, most);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            reason = std::string("cannot read: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        size += static_cast<size_t>(n);
        if (size > room) {
            reason = "directory larger than 256 MiB (the limit of the reader)";
            ok = false;
            break;
        }
    }
    close(fd);
    return ok;
}

// The lines of one puN file, [p, e), into its CPU's section: the writer's own lines on the
// short path, any other through cpu_directory_line. A line feed follows e, and a byte after it
// (see quick_cpu_directory_line).
bool read_cpu_file(const char* p, const char* e, recorded_cpu& cpu, machine_file_error& error) {
    for (uint64_t number = 1; p < e; ++number) {
        const char* end = quick_cpu_directory_line(p, number, cpu);
        if (end == nullptr) {
            const void* const nl = std::memchr(p, '\n', static_cast<size_t>(e - p));
            end = nl == nullptr ? e : static_cast<const char*>(nl);
            if (static_cast<size_t>(end - p) > MACHINE_FILE_MAX_LINE) {
                error = {number, "line longer than 1 MiB (the limit of the reader)"};
                return false;
            }
            std::string reason =
                cpu_directory_line(std::string_view(p, static_cast<size_t>(end - p)), number, cpu);
            if (!reason.empty()) {
                error = {number, reason};
                return false;
            }
        }
        p = end + 1;
    }
    return true;
}

bool read_directory(const char* path, machine_file& out, machine_file_error& error) {
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        error = {0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    std::map<uint32_t, std::string> files;
    std::string reason;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        uint32_t cpu = 0;
        if (cpu_file_name(entry->d_name, cpu, reason)) {
            files.emplace(cpu, entry->d_name);
        } else if (!reason.empty()) {
            error = {0, reason, entry->d_name};
            break;
        }
        errno = 0;
    }
    const int list_errno = errno;
    closedir(dir);
    if (!reason.empty()) return false;
    if (list_errno != 0) {
        error = {0, std::string("cannot read: ") + std::strerror(list_errno)};
        return false;
    }
    if (files.count(0) == 0) {
        error = {0, "a directory without pu0: not one of hwloc-gather-cpuid's per-CPU dumps"};
        return false;
    }
    std::string file_path = std::string(path) + (path[std::strlen(path) - 1] == '/' ? "" : "/");
    const size_t base = file_path.size();
    std::vector<char> buffer;
    uint64_t total = 0;
    size_t previous = 0;
    for (const auto& file : files) {
        file_path.resize(base);
        file_path += file.second;
        size_t size = 0;
        if (!read_whole(file_path.c_str(), MACHINE_FILE_MAX_BYTES - total, buffer, size, reason)) {
            error = {0, reason, file.second};
            return false;
        }
        total += size;
        recorded_cpu& cpu = out.cpus.try_emplace(out.cpus.end(), file.first)->second;
        cpu.leaves.reserve(previous);  // the CPUs of a directory list the same leaves
        buffer[size] = '\n';
        if (!read_cpu_file(buffer.data(), buffer.data() + size, cpu, error)) {
            error.entry = file.second;
            return false;
        }
        cpu.leaves.seal();
        previous = cpu.leaves.size();
    }
    return true;
}

}  // namespace

bool cpu_file_name(std::string_view name, uint32_t& cpu, std::string& reason) {
    reason.clear();
    if (name.size() < 3 || name[0] != 'p' || name[1] != 'u' || name[2] < '0' || name[2] > '9')
        return false;
    uint64_t n = 0;
    for (const char c : name.substr(2)) {
        if (c < '0' || c > '9' || n > 0x7FFFFFFF) {
            n = 0x80000000;
            break;
        }
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > 0x7FFFFFFF || (name[2] == '0' && name.size() > 3)) {
        reason = "not a CPU's file: expected puN, N a CPU number (decimal, below 2147483648)";
        return false;
    }
    cpu = static_cast<uint32_t>(n);
    return true;
}

std::string cpu_directory_line(std::string_view line, uint64_t number, recorded_cpu& cpu) {
    size_t b = 0;
    while (b < line.size() && is_space(line[b])) ++b;
    if (b == line.size() || line[b] == '#') return "";  // a title or a blank line
    uint32_t v[9] = {};
    std::string_view words[10];
    size_t count = 0;
    if (!split_words(line, words, 10, count) || count != 10 || words[5] != "=>")
        return std::string("malformed line: ") + LINE_FORM;
    static const char* const inputs[5] = {"MASK", "input EAX", "input EBX", "input ECX",
                                          "input EDX"};
    static const char* const outputs[4] = {"EAX", "EBX", "ECX", "EDX"};
    for (size_t i = 0; i < 10; ++i) {
        if (i == 5) continue;
        const size_t at = i < 5 ? i : i - 1;
        std::string e = hex_number(words[i], i < 5 ? inputs[i] : outputs[i - 6], v[at]);
        if (!e.empty()) return e;
    }
    const uint32_t mask = v[0];
    if ((mask & 1) == 0)
        return "mask '" + quoted_token(words[0]) + "' sets no leaf (its bit 0, EAX, is clear)";
    const uint32_t leaf = v[1];
    const uint32_t subleaf = (mask & 4) != 0 ? v[3] : 0;
    const cpuid_regs value{v[5], v[6], v[7], v[8]};
    leaf_table::first_line first;
    if (cpu.leaves.add(leaf_key(leaf, subleaf), value, number, first) ||
        same_registers(*first.regs, value))
        return "";  // a line written twice alike is kept once
    return "second line for leaf " + hex32(leaf) + " subleaf " + hex32(subleaf) +
           ", with other values than line " + std::to_string(first.line);
}

namespace {

// A number of the writer's line at p: 1 to 8 hexadecimal digits, then `after`; p moves past
// both. The line ends in a line feed, which is no digit, and a byte follows it: the digits,
// read a pair at a time, end before the line feed, and no pair reaches past that byte.
[[gnu::always_inline]] inline bool quick_number(const char*& p, char after, uint32_t& value) {
    unsigned d = digit_value(p[0]);
    // One digit, as most are: the inputs the writer did not set, registers of 0.
    if (d < 16 && p[1] == after) {
        value = d;
        p += 2;
        return true;
    }
    const char* q = p;
    uint32_t v = 0;
    for (; (d = hex2(q)) < 0x100; q += 2) v = v << 8 | d;
    if ((d = digit_value(*q)) < 16) {
        v = v << 4 | d;
        ++q;
    }
    if (q == p || q - p > 8 || *q != after) return false;
    value = v;
    p = q + 1;
    return true;
}

}  // namespace

const char* quick_cpu_directory_line(const char* p, uint64_t number, recorded_cpu& cpu) {
    uint32_t mask = 0;
    uint32_t leaf = 0;
    uint32_t ebx = 0;
    uint32_t subleaf = 0;
    uint32_t edx = 0;
    cpuid_regs regs;
    if (!quick_number(p, ' ', mask) || !quick_number(p, ' ', leaf) || !quick_number(p, ' ', ebx) ||
        !quick_number(p, ' ', subleaf) || !quick_number(p, ' ', edx) || p[0] != '=' ||
        p[1] != '>' || p[2] != ' ')
        return nullptr;
    p += 3;
    if (!quick_number(p, ' ', regs.eax) || !quick_number(p, ' ', regs.ebx) ||
        !quick_number(p, ' ', regs.ecx) || !quick_number(p, '\n', regs.edx))
        return nullptr;
    leaf_table::first_line first;
    if ((mask & 1) == 0 ||
        !cpu.leaves.add(leaf_key(leaf, (mask & 4) != 0 ? subleaf : 0), regs, number, first))
        return nullptr;
    return p - 1;
}

bool read_cpu_directory(const char* path, machine_file& out, machine_file_error& error) {
    out = machine_file();
    bool ok = false;
    try {
        ok = read_directory(path, out, error);
    } catch (const std::bad_alloc&) {
        error = {0, "out of memory"};
    } catch (const std::length_error&) {
        error = {0, "out of memory"};
    }
    if (!ok) out = machine_file();
    return ok;
}
