// The form of the input decided by its first line that holds registers.
#include "replay/text_reader.h"

#include <cstdio>
#include <string>

namespace machine_text {

namespace {

// What a refusal adds when the first statement of the input but CPU headers is unknown: the
// input is likely something else altogether (decoded `cpuid` output, another tool's dump, a
// binary file).
constexpr const char* FORMS_READ =
    "not a machine file or a dump pyxite-replay reads: `cpuid -r`, register-list or array "
    "dumps; see pyxite-replay --help";

}  // namespace

bool text_reader::other_line(std::string_view text, uint64_t number, machine_file_error& error) {
    if (number == 1) binary_byte_ = first_control_byte(text);
    std::string reason;
    if (settled_) {
        reason = dump().line(text, number, out_);
    } else if (holds_registers(text, form_)) {
        settled_ = true;
        if (!fault_[index(form_)].reason.empty()) {
            error = form_ == dump_form::MACHINE ? machine_fault() : fault_[index(form_)];
            return false;
        }
        if (form_ != dump_form::MACHINE) {
            out_ = machine_file();  // CPUID only
            dump().forget_sections();
        }
        return line(text, number, error);
    } else if (is_nothing(text)) {  // a comment or a blank line, in every form
        return true;
    } else {  // each form reads it and keeps its first fault
        if (fault_[0].reason.empty()) fault_[0] = {number, machine_.line(text, number)};
        if (fault_[1].reason.empty()) fault_[1] = {number, list_.line(text, number, out_)};
        if (fault_[2].reason.empty()) fault_[2] = {number, array_.line(text, number, out_)};
        return true;
    }
    if (reason.empty()) return true;
    error = {number, reason};
    return false;
}

bool text_reader::is_nothing(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at == text.size() || text[at] == '#';
}

void text_reader::note_counted_masks() {
    const uint64_t line = dump().counted_masks_at();
    if (line != 0)
        out_.notes.push_back({line,
                              "note: the CPU#000 headers count their sections in the affinity "
                              "mask (0x1, 0x2, 0x3, ...): the section of mask k is read as CPU "
                              "k-1"});
}

machine_file_error text_reader::machine_fault() const {
    machine_file_error fault = fault_[0];
    // A known statement in other letter case is a machine file's own mistake.
    if (machine_.read_statements() ||
        fault.reason.compare(0, UNKNOWN_STATEMENT.size(), UNKNOWN_STATEMENT) != 0 ||
        fault.reason.find(LOWER_CASE_HINT) != std::string::npos)
        return fault;
    fault.reason += binary_byte_ < 0
                        ? std::string(": ") + FORMS_READ
                        : ": a binary file (byte " + hex_byte(static_cast<unsigned>(binary_byte_)) +
                              " in line 1), " + FORMS_READ;
    return fault;
}

int text_reader::first_control_byte(std::string_view text) {
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7F) return c;
    }
    return -1;
}

std::string text_reader::hex_byte(unsigned c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", c & 0xFF);
    return buf;
}

}  // namespace machine_text
