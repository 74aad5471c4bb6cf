// Per-CPU directories: the puN files found in the directory, read in CPU order, each line
// "MASK EAX EBX ECX EDX => EAX EBX ECX EDX" in hexadecimal without 0x. MASK bit 0 says the
// writer set EAX (the leaf), bit 2 ECX (the sub-leaf; clear: sub-leaf 0).
#include "replay/cpu_directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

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

// The line "MASK EAX EBX ECX EDX => EAX EBX ECX EDX" as the writer puts it, read in place: one
// blank between the words, every number 1 to 8 hexadecimal digits, blanks or a CR at the end
// at most. False for any other spelling, which the word-by-word reading then judges.
bool quick_numbers(std::string_view line, uint32_t (&v)[9]) {
    const char* p = line.data();
    const char* const e = p + line.size();
    for (size_t i = 0; i < 9; ++i) {
        if (i == 5) {
            if (e - p < 4 || p[0] != '=' || p[1] != '>' || p[2] != ' ') return false;
            p += 3;
        }
        const char* const first = p;
        uint32_t value = 0;
        for (unsigned d = 0; p < e && (d = digit_value(*p)) < 16; ++p) value = value << 4 | d;
        if (p == first || p - first > 8) return false;
        v[i] = value;
        if (i < 8) {
            if (p == e || *p != ' ') return false;
            ++p;
        }
    }
    for (; p < e; ++p)
        if (!is_space(*p)) return false;
    return true;
}

bool same_registers(const cpuid_regs& a, const cpuid_regs& b) {
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

// The whole of a small file, up to `room` bytes; false with the reason otherwise. A CPU's
// file is a regular file (a link to one included): a FIFO planted in the directory would
// keep the open waiting for a writer.
bool read_whole(const std::string& path, uint64_t room, std::string& text, std::string& reason) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
        return false;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        reason = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    char buffer[16384];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n > room - text.size()) {
            reason = "directory larger than 256 MiB (the limit of the reader)";
            ok = false;
            break;
        }
        text.append(buffer, n);
        if (n == sizeof buffer) continue;
        if (std::ferror(f) != 0) {
            reason = std::string("cannot read: ") + std::strerror(errno);
            ok = false;
        }
        break;
    }
    std::fclose(f);
    return ok;
}

// The lines of one puN file into its CPU's section.
bool read_cpu_file(const std::string& text, recorded_cpu& cpu, machine_file_error& error) {
    uint64_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t nl = text.find('\n', at);
        const size_t end = nl == std::string::npos ? text.size() : nl;
        ++number;
        if (end - at > MACHINE_FILE_MAX_LINE) {
            error = {number, "line longer than 1 MiB (the limit of the reader)"};
            return false;
        }
        std::string reason =
            cpu_directory_line(std::string_view(text).substr(at, end - at), number, cpu);
        if (!reason.empty()) {
            error = {number, reason};
            return false;
        }
        at = end + 1;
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
    const std::string base = std::string(path) + (path[std::strlen(path) - 1] == '/' ? "" : "/");
    uint64_t total = 0;
    size_t previous = 0;
    for (const auto& file : files) {
        std::string text;
        if (!read_whole(base + file.second, MACHINE_FILE_MAX_BYTES - total, text, reason)) {
            error = {0, reason, file.second};
            return false;
        }
        total += text.size();
        recorded_cpu& cpu = out.cpus[file.first];
        cpu.leaves.reserve(previous);  // the CPUs of a directory list the same leaves
        if (!read_cpu_file(text, cpu, error)) {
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
    leaf_table::first_line first;
    if (quick_numbers(line.substr(b), v) && (v[0] & 1) != 0 &&
        cpu.leaves.add(leaf_key(v[1], (v[0] & 4) != 0 ? v[3] : 0), {v[5], v[6], v[7], v[8]}, number,
                       first))
        return "";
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
    if (cpu.leaves.add(leaf_key(leaf, subleaf), value, number, first) ||
        same_registers(*first.regs, value))
        return "";  // a line written twice alike is kept once
    return "second line for leaf " + hex32(leaf) + " subleaf " + hex32(subleaf) +
           ", with other values than line " + std::to_string(first.line);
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
