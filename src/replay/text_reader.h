// The whole input in one of its three forms: a machine file, or a CPUID dump of another form
// (dump_forms.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/dump_forms.h"
#include "replay/machine_reader.h"
#include "replay/machine_types.h"

namespace machine_text {

// The whole input, line by line. Until a line holds registers, every line is read in each
// of the three forms and each form keeps its own first fault; that line settles the form,
// and from there on only that form reads.
class text_reader {
public:
    explicit text_reader(machine_file& out) : out_(out), machine_(out) {}

    // False with the first fault.
    [[gnu::always_inline]] bool line(std::string_view text, uint64_t number,
                                     machine_file_error& error) {
        if (settled_) {
            if (form_ == dump_form::MACHINE) return machine_.line(text, number, error);
            if (dump().quick_line(text, number, out_)) return true;
        }
        return other_line(text, number, error);
    }

    // The common register line of the settled form at the start of [p, e), read and stored
    // before the line is cut, when its line feed follows it there: that line feed, or
    // nullptr for any other line, which the caller cuts and gives to line().
    [[gnu::always_inline]] const char* quick_line(const char* p, const char* e, uint64_t number) {
        if (!settled_) return nullptr;
        if (form_ == dump_form::MACHINE) return machine_.quick_line(p, e, number);
        if (form_ == dump_form::REGISTER_LIST) return list_.quick_line(p, e, number, out_);
        return array_.quick_line(p, e, number, out_);
    }

    // False with the first fault of a text in which no line holds registers: it is read
    // as a machine file.
    bool finish(machine_file_error& error) {
        if (!settled_ && !fault_[0].reason.empty()) {
            error = machine_fault();
            return false;
        }
        for (auto& cpu : out_.cpus) cpu.second.leaves.seal();
        if (settled_ && form_ != dump_form::MACHINE) note_counted_masks();
        return true;
    }

private:
    // A line of a dump, or one before the form is settled.
    [[gnu::noinline]] bool other_line(std::string_view text, uint64_t number,
                                      machine_file_error& error);

    // The first fault of the machine-file reading. When it is an unknown statement and no
    // statement but CPU headers came before, the input is likely no machine at all: the
    // refusal says which forms are read.
    machine_file_error machine_fault() const;

    // The note of a dump whose affinity masks count its sections.
    void note_counted_masks();

    // The first byte of a line that no text holds (a NUL, or a control character other than
    // tab, line feed, VT, FF and CR), -1 when there is none.
    static int first_control_byte(std::string_view text);

    static std::string hex_byte(unsigned c);

    // Whether the line is blank or a comment ('#' after blanks), which every form passes over.
    static bool is_nothing(std::string_view text);

    static size_t index(dump_form f) { return static_cast<size_t>(f); }
    dump_reader& dump() { return form_ == dump_form::REGISTER_LIST ? list_ : array_; }

    machine_file& out_;
    machine_reader machine_;
    dump_reader list_{dump_form::REGISTER_LIST};
    dump_reader array_{dump_form::ARRAY};
    bool settled_ = false;
    dump_form form_ = dump_form::MACHINE;
    machine_file_error fault_[3] = {{0, ""}, {0, ""}, {0, ""}};
    int binary_byte_ = -1;  // first_control_byte of line 1
};

}  // namespace machine_text
