// The machine-file form of the input, one line at a time: the common leaf line on a fast
// path, every other line through the statement table (machine_statements.cpp).
#pragma once
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "replay/header_lines.h"
#include "replay/leaf_lines.h"
#include "replay/machine_types.h"
#include "replay/statement_text.h"

namespace machine_text {

// How the refusal of an unknown statement begins.
inline constexpr std::string_view UNKNOWN_STATEMENT = "unknown statement '";
// What the refusal of a known statement in other letter case adds, before the statement.
inline constexpr std::string_view LOWER_CASE_HINT = " (statements are lower case: ";

class machine_reader {
public:
    explicit machine_reader(machine_file& out) : m_(out) {}

    // The common leaf line on a short path; every other line, and a leaf given twice, on
    // the general one.
    [[gnu::always_inline]] bool line(std::string_view text, uint64_t number,
                                     machine_file_error& error) {
        uint32_t leaf = 0;
        uint32_t sub = 0;
        cpuid_regs regs{};
        leaf_table::first_line first;
        const char* p = text.data();
        const char* const e = p + text.size();
        if (e - p > 3 && p[0] == ' ' && p[1] == ' ' && p[2] == ' ')
            p += 3;  // as `cpuid -r` indents
        if ((printed_leaf_line(skip_blanks(p, e), e, leaf, sub, regs) ||
             quick_leaf_line(text, leaf, sub, regs)) &&
            current().leaves.add(leaf_key(leaf, sub), regs, number, first))
            return true;
        return general_line(text, number, error);
    }

    // The common leaf line at the start of [p, e), when its line feed (after an optional
    // CR) follows it there: read and stored before the line is cut, so that every byte up
    // to that line feed is known to be no other. Its line feed; nullptr for any other line,
    // which the caller cuts and gives to line().
    [[gnu::always_inline]] const char* quick_line(const char* p, const char* e, uint64_t number) {
        const char* q = e - p > 3 && std::memcmp(p, "   ", 3) == 0 ? p + 3 : p;  // as `cpuid -r`
        const char* const blanks_end = e - p > 16 ? p + 16 : e;
        while (q < blanks_end && is_blank(*q)) ++q;
        if (e - q < 77) return nullptr;
        const char* end = q + 76;
        if (*end == '\r') ++end;
        uint32_t leaf = 0;
        uint32_t sub = 0;
        cpuid_regs regs{};
        leaf_table::first_line first;
        if (end == e || *end != '\n' || !printed_leaf_line(q, q + 76, leaf, sub, regs) ||
            !current().leaves.add(leaf_key(leaf, sub), regs, number, first))
            return nullptr;
        return end;
    }

    // Empty on success, otherwise the reason the line is refused.
    std::string line(std::string_view text, uint64_t number);

    // Whether a statement other than a CPU header has been read.
    bool read_statements() const { return statements_; }

private:
    machine_file& m_;
    uint32_t cpu_ = 0;
    recorded_cpu* current_ = nullptr;  // cpu_'s section once it has one
    header_lines headers_;             // the line of each CPU's header
    std::set<std::string> settings_;
    tokens tokens_;
    uint64_t number_ = 0;  // of the line being read
    bool statements_ = false;

    recorded_cpu& current() {
        if (current_ == nullptr) current_ = &m_.cpus[cpu_];
        return *current_;
    }

    [[gnu::noinline]] bool general_line(std::string_view text, uint64_t number,
                                        machine_file_error& error);

    // The statement table: the first token chooses the statement's reader.
    std::string statement(const tokens& t);
    std::string store_leaf(uint32_t leaf, uint32_t sub, const cpuid_regs& value);
    std::string once(const std::string& name);
    static std::string number(std::string_view tok, uint64_t max, uint64_t& v, const char* what);
    std::string header(const tokens& t);
    bool quick_header(std::string_view text, uint64_t number);
    bool open_cpu(uint32_t cpu);
    std::string leaf(const tokens& t);
    std::string msr(const tokens& t);
    std::string cyrix(const tokens& t);
    std::string flag(const tokens& t, const char* name, bool& field);
    std::string tsc_mhz(const tokens& t);
    std::string tsc_start(const tokens& t);
    std::string signed_setting(const tokens& t, size_t at, const std::string& name, int32_t& field);
    std::string ring0(const tokens& t);
};

}  // namespace machine_text
