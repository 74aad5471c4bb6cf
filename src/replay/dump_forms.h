// CPUID dumps that other tools write, read as machines. Register-list dumps, as the
// common Windows system-information tools save them:
//     CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]
// and array dumps, as a CPU-identification library's tool saves its raw data:
//     basic_cpuid[1]=000306a9 02100800 7fbae3ff bfebfbff
// Both describe CPUID only, for every logical CPU of the file's sections.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/dump_lines.h"
#include "replay/header_lines.h"
#include "replay/machine_types.h"

enum class dump_form : uint8_t {
    MACHINE,        // a machine file, `cpuid -r` and more
    REGISTER_LIST,  // "CPUID LLLLLLLL: A-B-C-D"
    ARRAY,          // "NAME[i]=A B C D"
};

// Whether the line holds registers, and then in which form (for a machine file: a leaf line,
// "LEAF SUB: eax=...").
bool holds_registers(std::string_view line, dump_form& form);
// The same for a line without blanks and line-end characters around it.
bool trimmed_holds_registers(std::string_view line, dump_form& form);

// Reads the lines of a dump of one of the two forms.
class dump_reader {
public:
    explicit dump_reader(dump_form form) : form_(form) {}

    // Empty when line `number` is taken (its registers stored, a CPU section begun, or a
    // line that carries no registers passed over), otherwise the reason it is refused.
    std::string line(std::string_view text, uint64_t number, machine_file& out);
    // The common register line of the form, written exactly as the writers do, stored at
    // once; false for any other line, which line() then reads.
    bool quick_line(std::string_view text, uint64_t number, machine_file& out);
    // The same line at the start of [p, e), when its line feed (after an optional CR)
    // follows it there: read and stored before the line is cut. Its line feed, or nullptr.
    [[gnu::always_inline]] inline const char* quick_line(const char* p, const char* e,
                                                         uint64_t number, machine_file& out);
    // Forgets the machine's CPU sections (the machine is begun afresh).
    void forget_sections() { section_ = nullptr; }
    // The line of the first header read as numbered in its mask (header_by_count), 0 for none.
    uint64_t counted_masks_at() const { return counted_at_; }

private:
    recorded_cpu& current(machine_file& out) {
        return section_ != nullptr ? *section_ : open_section(out);
    }
    recorded_cpu& open_section(machine_file& out);
    std::string section(std::string_view text, uint64_t number, bool& is_header);
    std::string header(std::string_view text, size_t at, uint64_t number);
    bool masks_count_sections(std::string_view text, uint32_t cpu, uint64_t& mask);
    std::string list_registers(std::string_view text, uint64_t number, machine_file& out);
    std::string array_registers(std::string_view text, uint64_t number, machine_file& out);
    std::string again(const leaf_table::first_line& first) const;
    bool quick_registers(const char* p, const char* e, bool uncut, const char*& end,
                         uint64_t number, machine_file& out);

    dump_form form_;
    uint32_t cpu_ = 0;
    header_lines taken_;               // the line of the header that took each CPU
    uint64_t reopened_at_ = 0;         // the header that opened cpu_'s section again, or 0
    uint64_t sections_ = 0;            // CPU section headers read
    bool counting_masks_ = true;       // every CPU#000 mask so far is its section's number
    uint64_t counted_at_ = 0;          // see counted_masks_at
    bool skipping_ = false;            // under a bracketed section that is not a CPU's
    recorded_cpu* section_ = nullptr;  // cpu_'s, once a line has needed it
    size_t previous_size_ = 0;         // the leaves of the section before it
    // The previous register line of this section: an untagged line of the same leaf
    // follows it with the next subleaf.
    bool after_leaf_ = false;
    uint32_t last_leaf_ = 0;
    uint32_t last_subleaf_ = 0;
};

// The common register line of the form at p, stored. [p, e) is a cut line that ends in no
// blank; or, `uncut`, the rest of the input from the line on, and the line is taken only
// where its line feed (after an optional CR) follows the registers or the tag: `end` is then
// that line feed.
[[gnu::always_inline]] inline bool dump_reader::quick_registers(const char* p, const char* e,
                                                                bool uncut, const char*& end,
                                                                uint64_t number,
                                                                machine_file& out) {
    uint32_t leaf = 0;
    uint32_t subleaf = 0;
    bool tagged = true;
    cpuid_regs regs;  // set whole by the parser that says true
    const char* registers_end = nullptr;
    if (form_ == dump_form::REGISTER_LIST) {
        if (!dump_text::quick_list_line(p, e, uncut, leaf, subleaf, tagged, regs, registers_end))
            return false;
        if (!tagged && after_leaf_ && last_leaf_ == leaf) {
            if (last_subleaf_ == 0xFFFFFFFF) return false;
            subleaf = last_subleaf_ + 1;
        }
    } else if (!dump_text::quick_array_line(p, e, uncut, leaf, subleaf, regs, registers_end)) {
        return false;
    }
    if (uncut) {
        if (registers_end < e && *registers_end == '\r') ++registers_end;
        if (registers_end >= e || *registers_end != '\n') return false;
        end = registers_end;
    }
    // A leaf given before, alike or not, is line()'s to judge.
    leaf_table::first_line first;
    if (!current(out).leaves.add(leaf_key(leaf, subleaf), regs, number, first)) return false;
    if (form_ == dump_form::REGISTER_LIST) {
        after_leaf_ = true;
        last_leaf_ = leaf;
        last_subleaf_ = subleaf;
    }
    return true;
}

[[gnu::always_inline]] inline const char* dump_reader::quick_line(const char* p, const char* e,
                                                                  uint64_t number,
                                                                  machine_file& out) {
    const char* end = nullptr;
    if (skipping_ || !quick_registers(p, e, true, end, number, out)) return nullptr;
    return end;
}
