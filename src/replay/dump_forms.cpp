// The two foreign dump forms: which lines hold registers, the CPU section headers, and the
// register lines themselves. Lines that carry no registers (titles, summaries, versions,
// other sections) are passed over; a malformed register line, or one of another form, is
// refused with its line like any fault of a machine file.
#include "replay/dump_forms.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "replay/dump_lines.h"
#include "replay/hex_pairs.h"
#include "replay/quoting.h"
#include "state/hex_digit.h"

namespace {

using dump_text::array_name;
using dump_text::arrays;

constexpr const char* REGISTER_NAMES[4] = {"EAX", "EBX", "ECX", "EDX"};

const array_name* array_named(std::string_view name) {
    for (const array_name& a : arrays)
        if (a.name == name) return &a;
    return nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_identifier(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || digit_value(c) < 10 || c == '_';
}

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return is_blank(c) || (c >= '\n' && c <= '\r'); };
    size_t b = 0;
    size_t e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

size_t skip_blanks(std::string_view s, size_t at) {
    while (at < s.size() && is_blank(s[at])) ++at;
    return at;
}

// The hexadecimal digits at s[at...]: how many there are, and their value when there are
// at most 8. `at` moves past them.
inline size_t hex_digits(std::string_view s, size_t& at, uint32_t& value) {
    const char* const first = s.data() + at;
    const char* const end = s.data() + s.size();
    const char* p = first;
    uint32_t v = 0;
    unsigned d = 0;
    for (; end - p >= 2 && (d = hex2(p)) < 0x100; p += 2) v = v << 8 | d;
    if (p < end && (d = digit_value(*p)) < 16) {
        v = v << 4 | d;
        ++p;
    }
    value = v;
    at += static_cast<size_t>(p - first);
    return static_cast<size_t>(p - first);
}

// The token at s[at...] as an error quotes it: up to the next blank (or '-', which joins
// the registers of a register-list line).
std::string token_at(std::string_view s, size_t at, bool to_dash = false) {
    size_t end = at;
    while (end < s.size() && !is_blank(s[end]) && !(to_dash && s[end] == '-')) ++end;
    return "'" + quoted_token(s.substr(at, end - at)) + "'";
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

std::string leaf_name(uint32_t leaf, uint32_t subleaf, uint32_t cpu) {
    return "leaf " + hex32(leaf) + " subleaf " + hex32(subleaf) + " on CPU " + std::to_string(cpu);
}

// The decimal CPU number at s[at...] of a section header.
std::string cpu_number(std::string_view s, size_t at, uint32_t& cpu) {
    uint64_t v = 0;
    size_t i = at;
    for (; i < s.size() && digit_value(s[i]) < 10 && v <= 0x7FFFFFFF; ++i)
        v = v * 10 + digit_value(s[i]);
    if (i == at) return "malformed CPU section header: no CPU number after '#'";
    if (v > 0x7FFFFFFF) return "number too wide for CPU number: " + token_at(s, at);
    cpu = static_cast<uint32_t>(v);
    return "";
}

// What a register line of a form is called, and a file of that form.
const char* line_name(dump_form form) {
    switch (form) {
        case dump_form::MACHINE:
            return "machine-file leaf line";
        case dump_form::REGISTER_LIST:
            return "register-list line (CPUID LLLLLLLL: ...)";
        case dump_form::ARRAY:
            break;
    }
    return "array line (NAME[i]=...)";
}

const char* file_name(dump_form form) {
    return form == dump_form::REGISTER_LIST ? "a register-list dump" : "an array dump";
}

}  // namespace

bool holds_registers(std::string_view line, dump_form& form) {
    return trimmed_holds_registers(trimmed(line), form);
}

namespace {

// Whether "]=" follows s[at...].
bool has_index_end(std::string_view s, size_t at) {
    for (;;) {
        at = s.find(']', at);
        if (at == std::string_view::npos || at + 1 == s.size()) return false;
        if (s[++at] == '=') return true;
    }
}

}  // namespace

namespace {

bool is_word(char c) { return is_identifier(c) || c == '-'; }

// "cpuid" in any letter case, blanks or ':', an optional 0x, and hexadecimal digits holding a
// decimal one, ended by ':', a blank or the end: the shape of a register-list line, also when
// it is written wrong ("cpuid 0x00000001:", "CPUID:00000001:"). Summary lines such as
// "CPUID Face: ..." hold no decimal digit.
bool list_shape(std::string_view s) {
    if (s.size() < 6) return false;
    for (size_t i = 0; i < 5; ++i)
        if ((s[i] | 0x20) != "cpuid"[i]) return false;
    size_t at = 5;
    if (!is_blank(s[at]) && s[at] != ':') return false;
    while (at < s.size() && (is_blank(s[at]) || s[at] == ':')) ++at;
    if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] | 0x20) == 'x') at += 2;
    bool decimal = false;
    const size_t first = at;
    for (; at < s.size() && digit_value(s[at]) < 16; ++at)
        decimal = decimal || digit_value(s[at]) < 10;
    return at > first && decimal && (at == s.size() || s[at] == ':' || is_blank(s[at]));
}

// A word of letters, digits, '_' and '-', then "[i]=" with decimal i, blanks allowed around
// the brackets: the shape of an array line, also when it is written wrong
// ("basic_cpuid [1]=", "basic-cpuid[1]="); or any identifier with "]=" after its '['.
bool array_shape(std::string_view s) {
    size_t at = 0;
    while (at < s.size() && is_word(s[at])) ++at;
    if (at == 0) return false;
    const size_t word_end = at;
    at = skip_blanks(s, at);
    if (at == s.size() || s[at] != '[') return false;
    size_t close = at + 1;
    while (close < s.size() && digit_value(s[close]) < 10) ++close;
    if (close > at + 1 && close < s.size() && s[close] == ']') {
        const size_t eq = skip_blanks(s, close + 1);
        if (eq < s.size() && s[eq] == '=') return true;
    }
    if (at != word_end) return false;
    for (size_t i = 0; i < word_end; ++i)
        if (!is_identifier(s[i])) return false;
    return has_index_end(s, at);
}

bool same_registers(const cpuid_regs& a, const cpuid_regs& b) {
    return a.eax == b.eax && a.ebx == b.ebx && a.ecx == b.ecx && a.edx == b.edx;
}

// The one bit set in an affinity mask "0x..." of any width (bit k: CPU k); false for a mask
// with no bit or several bits set, or one that is not hexadecimal.
bool single_bit(std::string_view mask, uint32_t& cpu) {
    if (mask.size() > 2 && mask[0] == '0' && (mask[1] | 0x20) == 'x') mask.remove_prefix(2);
    if (mask.empty() || mask.size() > 0x1FFFFFFF) return false;
    bool found = false;
    for (size_t i = 0; i < mask.size(); ++i) {
        const unsigned d = digit_value(mask[i]);
        if (d >= 16) return false;
        if (d == 0) continue;
        if (found || (d & (d - 1)) != 0) return false;
        found = true;
        const unsigned low = d == 1 ? 0 : d == 2 ? 1 : d == 4 ? 2 : 3;
        cpu = static_cast<uint32_t>(4 * (mask.size() - 1 - i) + low);
    }
    return found;
}

}  // namespace

bool trimmed_holds_registers(std::string_view s, dump_form& form) {
    if (s.empty()) return false;
    if (digit_value(s[0]) < 10) {
        if (s.find("eax") == std::string_view::npos) return false;
        form = dump_form::MACHINE;
        return true;
    }
    if ((s[0] | 0x20) == 'c' && list_shape(s)) {
        form = dump_form::REGISTER_LIST;
        return true;
    }
    if (!array_shape(s)) return false;
    form = dump_form::ARRAY;
    return true;
}

std::string dump_reader::line(std::string_view text, uint64_t number, machine_file& out) {
    const std::string_view s = trimmed(text);
    if (s.empty()) return "";
    if (s[0] == '-' || s[0] == '_' || s[0] == 'C') {  // how every section header starts
        bool is_header = false;
        std::string error = section(s, number, is_header);
        if (!error.empty() || is_header) return error;
    }
    if (skipping_) return "";
    dump_form form = form_;
    if (!trimmed_holds_registers(s, form)) return "";
    if (form != form_)
        return std::string(line_name(form)) + " in " + file_name(form_) +
               ": a file holds one form throughout";
    return form_ == dump_form::REGISTER_LIST ? list_registers(s, number, out)
                                             : array_registers(s, number, out);
}

// Section headers: "------[ Logical CPU #1 ]------", "------[ CPUID Registers / Logical
// CPU #1 ]------", "CPUID Registers (CPU #1):" and "CPU#001 AffMask: ..." in register-list
// dumps, "_____ Logical CPU #1 _____" in array dumps. Any other bracketed section of a
// register-list dump is passed over up to the next CPU header.
std::string dump_reader::section(std::string_view s, uint64_t number, bool& is_header) {
    size_t at = std::string_view::npos;
    constexpr std::string_view LOGICAL = "Logical CPU #";
    if (form_ == dump_form::ARRAY) {
        const size_t logical = s[0] == '_' ? s.find(LOGICAL) : std::string_view::npos;
        if (logical != std::string_view::npos) at = logical + LOGICAL.size();
    } else if (s[0] == '-') {
        const size_t open = s.find_first_not_of('-');
        const size_t close = open == std::string_view::npos ? open : s.find(']', open);
        if (close == std::string_view::npos || s[open] != '[') return "";
        const size_t logical = s.substr(0, close).find(LOGICAL);
        if (logical == std::string_view::npos) {
            is_header = true;
            skipping_ = true;
            return "";
        }
        at = logical + LOGICAL.size();
    } else if (starts_with(s, "CPUID Registers (CPU #")) {
        at = sizeof "CPUID Registers (CPU #" - 1;
    } else if (starts_with(s, "CPU#")) {
        at = 4;
    }
    if (at == std::string_view::npos) return "";
    is_header = true;
    skipping_ = false;
    after_leaf_ = false;
    return header(s, at, number);
}

namespace {

constexpr std::string_view AFFINITY = "AffMask:";

// The mask of a "CPU#n AffMask: M" header, up to the next blank; empty for none.
std::string_view affinity_mask(std::string_view s) {
    const size_t label = s.find(AFFINITY);
    if (!starts_with(s, "CPU#") || label == std::string_view::npos) return {};
    const size_t mask_at = skip_blanks(s, label + AFFINITY.size());
    size_t mask_end = mask_at;
    while (mask_end < s.size() && !is_blank(s[mask_end])) ++mask_end;
    return s.substr(mask_at, mask_end - mask_at);
}

// The value of a mask "0x..." below 2^32; false for a wider or malformed one.
bool mask_value(std::string_view mask, uint64_t& value) {
    if (mask.size() > 2 && mask[0] == '0' && (mask[1] | 0x20) == 'x') mask.remove_prefix(2);
    if (mask.empty()) return false;
    value = 0;
    for (const char c : mask) {
        const unsigned d = digit_value(c);
        if (d >= 16) return false;
        value = value << 4 | d;
        if (value > 0xFFFFFFFF) return false;
    }
    return true;
}

}  // namespace

// One writer heads its sections "CPU#000 AffMask: M" with M = 0x1, 0x2, 0x3, ...: the number
// of the section, not a CPU's bit. Whether that still holds with this header: every CPU#000
// header so far, this one too, carries its section's number (the first header starts
// section 1), which `mask` then is.
bool dump_reader::masks_count_sections(std::string_view s, uint32_t cpu, uint64_t& mask) {
    if (cpu != 0 || !starts_with(s, "CPU#")) return false;
    counting_masks_ = counting_masks_ && mask_value(affinity_mask(s), mask) && mask == sections_;
    return counting_masks_;
}

// A header's CPU number holds unless an earlier header took that CPU. Writers that head every
// section "CPU#000 AffMask: M" tell the CPUs apart by the mask alone: a repeated number
// there takes the CPU of M's one bit, or, while the masks count the sections, CPU M - 1. A
// repeat in another header opens the section again.
std::string dump_reader::header(std::string_view s, size_t at, uint64_t number) {
    uint32_t cpu = 0;
    std::string error = cpu_number(s, at, cpu);
    if (!error.empty()) return error;
    if (section_ != nullptr) previous_size_ = section_->leaves.size();
    section_ = nullptr;
    ++sections_;
    uint64_t count = 0;
    const bool counted = masks_count_sections(s, cpu, count);
    const uint64_t taken = taken_.find(cpu);
    reopened_at_ = 0;
    if (taken == 0) {
        cpu_ = cpu;
        taken_.add(cpu, number);
        return "";
    }
    const std::string_view mask = affinity_mask(s);
    if (mask.empty()) {
        cpu_ = cpu;
        reopened_at_ = number;
        return "";
    }
    const std::string first = "second header for CPU " + std::to_string(cpu) + " (line " +
                              std::to_string(taken) + "), and ";
    uint32_t bit = 0;
    const bool one_bit = single_bit(mask, bit);
    if (counted) {
        // Masks 0x1 and 0x2 name the same CPU either way; from 0x3 on the count decides.
        const auto by_count = static_cast<uint32_t>(count - 1);
        if ((!one_bit || bit != by_count) && counted_at_ == 0) counted_at_ = number;
        bit = by_count;
    } else if (!one_bit) {
        return first + "its mask '" + quoted_token(mask) + "' has not exactly one bit set";
    }
    const uint64_t other = taken_.find(bit);
    if (other != 0)
        return first + "CPU " + std::to_string(bit) + " of its mask has the header of line " +
               std::to_string(other);
    cpu_ = bit;
    taken_.add(bit, number);
    return "";
}

recorded_cpu& dump_reader::open_section(machine_file& out) {
    section_ = &out.cpus[cpu_];
    if (section_->leaves.empty()) section_->leaves.reserve(previous_size_);
    return *section_;
}

namespace {

bool is_line_end_space(char c) { return is_blank(c) || (c >= '\n' && c <= '\r'); }

}  // namespace

bool dump_reader::quick_line(std::string_view text, uint64_t number, machine_file& out) {
    if (skipping_) return false;
    const char* const p = text.data();
    const char* e = p + text.size();
    while (e > p && is_line_end_space(e[-1])) --e;
    const char* end = nullptr;
    return quick_registers(p, e, false, end, number, out);
}

// What a refusal of a second line for a leaf adds: the line of the first, and the header that
// opened this CPU's section again after it.
std::string dump_reader::again(const leaf_table::first_line& first) const {
    std::string text = " than line " + std::to_string(first.line);
    if (reopened_at_ != 0 && first.line < reopened_at_)
        text += ", before the header of line " + std::to_string(reopened_at_) + " opened CPU " +
                std::to_string(cpu_) + " again";
    return text;
}

// "CPUID LLLLLLLL: EAX-EBX-ECX-EDX [SL nn] comment", each register 8 hexadecimal digits;
// a tab or blanks may stand for ": ".
std::string dump_reader::list_registers(std::string_view s, uint64_t number, machine_file& out) {
    if (!starts_with(s, "CPUID") || !is_blank(s[5]))
        return "malformed register line: expected 'CPUID LLLLLLLL: EAX-EBX-ECX-EDX'";
    size_t at = skip_blanks(s, 5);
    const size_t leaf_at = at;
    uint32_t leaf = 0;
    if (hex_digits(s, at, leaf) != 8)
        return "malformed leaf " + token_at(s, leaf_at) + ": expected 8 hexadecimal digits";
    const bool colon = at < s.size() && s[at] == ':';
    if (colon) ++at;
    if (!colon && (at == s.size() || !is_blank(s[at])))
        return "malformed leaf " + token_at(s, leaf_at) + ": expected 8 hexadecimal digits";
    at = skip_blanks(s, at);
    uint32_t v[4] = {};
    for (size_t r = 0; r < 4; ++r) {
        const size_t reg_at = at;
        if (hex_digits(s, at, v[r]) != 8 || (at < s.size() && s[at] != '-' && !is_blank(s[at])))
            return std::string("malformed ") + REGISTER_NAMES[r] + " " + token_at(s, reg_at, true) +
                   ": expected 8 hexadecimal digits";
        const bool last = r == 3;
        if (last != (at == s.size() || is_blank(s[at])))
            return "malformed register line: expected 'CPUID LLLLLLLL: EAX-EBX-ECX-EDX'";
        if (!last) ++at;
    }
    at = skip_blanks(s, at);
    bool tagged = false;
    uint32_t subleaf = 0;
    if (starts_with(s.substr(at), "[SL")) {
        const size_t tag_at = at;
        at = skip_blanks(s, at + 3);
        const size_t digits = hex_digits(s, at, subleaf);
        if (digits == 0 || digits > 8 || at == s.size() || s[at] != ']')
            return "malformed subleaf tag " + token_at(s, tag_at) + ": expected '[SL nn]'";
        tagged = true;
    }
    if (!tagged && after_leaf_ && last_leaf_ == leaf) {
        if (last_subleaf_ == 0xFFFFFFFF)
            return "untagged line for leaf " + hex32(leaf) +
                   " after its subleaf 0xFFFFFFFF: no subleaf follows it";
        subleaf = last_subleaf_ + 1;
    }
    const cpuid_regs value{v[0], v[1], v[2], v[3]};
    leaf_table::first_line first;
    if (!current(out).leaves.add(leaf_key(leaf, subleaf), value, number, first)) {
        // A line written twice alike is kept once, as if the repeat were not there.
        if (same_registers(*first.regs, value)) return "";
        return "second line for " + leaf_name(leaf, subleaf, cpu_) + ", with other values" +
               again(first);
    }
    after_leaf_ = true;
    last_leaf_ = leaf;
    last_subleaf_ = subleaf;
    return "";
}

// "NAME[i]=A B C D", four hexadecimal numbers of up to 8 digits.
std::string dump_reader::array_registers(std::string_view s, uint64_t number, machine_file& out) {
    const size_t open = s.find('[');
    const std::string_view name = s.substr(0, open);
    for (const char c : name)
        if (!is_identifier(c)) return "malformed array line: expected 'NAME[i]=EAX EBX ECX EDX'";
    const array_name* const array = array_named(name);
    if (array == nullptr) return "unknown array '" + quoted_token(name) + "'";
    size_t at = open + 1;
    uint64_t index = 0;
    for (; at < s.size() && digit_value(s[at]) < 10 && index <= 0xFFFFFFFF; ++at)
        index = index * 10 + digit_value(s[at]);
    const uint64_t top = array->by_subleaf ? 0xFFFFFFFF : 0xFFFFFFFFULL - array->leaf;
    if (at == open + 1 || at + 1 >= s.size() || s[at] != ']' || s[at + 1] != '=')
        return "malformed array line: expected 'NAME[i]=EAX EBX ECX EDX'";
    if (index > top) return "number too wide for the index of " + quoted_token(name);
    at = skip_blanks(s, at + 2);
    uint32_t v[4] = {};
    for (size_t r = 0; r < 4; ++r) {
        const size_t reg_at = at;
        const size_t digits = hex_digits(s, at, v[r]);
        if (digits > 8)
            return std::string("number too wide for ") + REGISTER_NAMES[r] + ": " +
                   token_at(s, reg_at);
        if (digits == 0 && at == s.size())
            return std::string("malformed array line: no ") + REGISTER_NAMES[r] +
                   ", expected 'NAME[i]=EAX EBX ECX EDX'";
        if (digits == 0 || (at < s.size() && !is_blank(s[at])))
            return std::string("malformed ") + REGISTER_NAMES[r] + " " + token_at(s, reg_at) +
                   ": expected a hexadecimal number";
        at = skip_blanks(s, at);
    }
    if (at != s.size()) return "malformed array line: " + token_at(s, at) + " after EDX";
    const auto i = static_cast<uint32_t>(index);
    const uint32_t leaf = array->by_subleaf ? array->leaf : array->leaf + i;
    const uint32_t subleaf = array->by_subleaf ? i : 0;
    const cpuid_regs value{v[0], v[1], v[2], v[3]};
    leaf_table::first_line first;
    // basic_cpuid[4] and intel_fn4[0] name the same registers; they agree in a real dump, and
    // a line written twice alike is kept once.
    if (!current(out).leaves.add(leaf_key(leaf, subleaf), value, number, first) &&
        !same_registers(*first.regs, value))
        return leaf_name(leaf, subleaf, cpu_) + " given again with other values" + again(first);
    return "";
}
