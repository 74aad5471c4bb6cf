// Fuzz target: the machine-file reader. Each input is the text of a machine file.
//
// Properties:
//   - a refused text names a line within the text (1 to its line count) and a non-empty
//     one-line reason;
//   - the refusal is the first fault: the lines before it are accepted, and the text cut
//     after that line is refused with the same line and reason (in a dump of another form
//     this holds past its first register line: before it, that line tells the form);
//   - an accepted text describes a machine that, written out again (in one of several
//     spellings), reads back as the same machine;
//   - pyxite-replay --json's line for the text, its document or its error line, is printable
//     ASCII that parses as one JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "replay/dump_forms.h"
#include "replay/machine_file.h"
#include "survey/json_document.h"
#include "survey/machine_facts.h"

namespace {

[[noreturn]] void fail(const std::string& text, const char* what, const std::string& detail) {
    std::fprintf(stderr, "\nproperty violated: %s\n%s\n--- text (%zu bytes) ---\n%s\n---\n", what,
                 detail.c_str(), text.size(), text.c_str());
    std::abort();
}

size_t line_count(const std::string& text) {
    size_t n = 0;
    for (const char c : text) n += c == '\n' ? 1 : 0;
    return n + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// The text up to and including the line end of line `lines` (all of it when shorter).
std::string first_lines(const std::string& text, size_t lines) {
    size_t end = 0;
    for (size_t i = 0; i < lines; ++i) {
        const size_t nl = text.find('\n', end);
        if (nl == std::string::npos) return text;
        end = nl + 1;
    }
    return text.substr(0, end);
}

// The number of the first line that holds registers when it is of another form than the
// machine file's; 0 otherwise.
uint64_t first_dump_line(const std::string& text) {
    uint64_t number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        ++number;
        dump_form form = dump_form::MACHINE;
        if (holds_registers(std::string_view(text).substr(at, end - at), form))
            return form == dump_form::MACHINE ? 0 : number;
        at = end + 1;
    }
    return 0;
}

void check_refusal(const std::string& text, const machine_file_error& e) {
    const std::string where = std::to_string(e.line) + ": " + e.reason;
    if (e.line < 1 || e.line > line_count(text)) fail(text, "error line outside the text", where);
    if (e.reason.empty()) fail(text, "empty reason", where);
    if (e.reason.find('\n') != std::string::npos) fail(text, "reason of more than one line", where);
    if (e.line <= first_dump_line(text)) return;

    machine_file m;
    machine_file_error before;
    if (!parse_machine_text(first_lines(text, e.line - 1), m, before))
        fail(text, "the lines before the error are refused",
             where + " / " + std::to_string(before.line) + ": " + before.reason);
    machine_file_error through;
    if (parse_machine_text(first_lines(text, e.line), m, through))
        fail(text, "the text cut after the error line is accepted", where);
    if (through.line != e.line || through.reason != e.reason)
        fail(text, "the text cut after the error line is refused otherwise",
             where + " / " + std::to_string(through.line) + ": " + through.reason);
}

// ---- writing a machine out again ----

struct spelling {
    bool decimal;    // numbers in decimal rather than 0x hexadecimal
    bool lower_hex;  // 0x digits in lower case
    bool loose;      // tabs, blanks around '=' and trailing comments
};

std::string number(uint64_t v, const spelling& s) {
    char buf[32];
    if (s.decimal)
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    else
        std::snprintf(buf, sizeof buf, s.lower_hex ? "0x%llx" : "0X%llX",
                      static_cast<unsigned long long>(v));
    return buf;
}

std::string signed_number(int32_t v, const spelling& s) {
    if (v < 0 && s.decimal) return std::to_string(v);
    return number(static_cast<uint32_t>(v), s);  // the unsigned spelling of its two's complement
}

// The exact decimal value of a non-negative double: digits and a fraction.
std::string exact(double v) {
    const int n = std::snprintf(nullptr, 0, "%.1100f", v);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), "%.1100f", v);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string written(const machine_file& m, const spelling& s) {
    const std::string eq = s.loose ? " = " : "=";
    const std::string end = s.loose ? "\t# again\n" : "\n";
    std::string t;
    for (const auto& cpu : m.cpus) {
        t += "CPU " + std::to_string(cpu.first) + ":" + end;
        for (const auto& l : cpu.second.leaves) {
            const cpuid_regs& r = l.second;
            t += number(l.first >> 32, s) + (s.loose ? "\t" : " ") +
                 number(l.first & 0xFFFFFFFF, s) + ": eax" + eq + number(r.eax, s) + " ebx" + eq +
                 number(r.ebx, s) + " ecx" + eq + number(r.ecx, s) + " edx" + eq +
                 number(r.edx, s) + end;
        }
        for (size_t i = 0; i < cpu.second.msrs.size(); ++i) {
            const msr_table::line msr = cpu.second.msrs[i];
            t += "msr " + number(msr.index, s) + eq;
            for (const uint64_t v : msr.values) t += " " + number(v, s);
            t += end;
        }
    }
    if (m.no_cpuid) t += "no-cpuid" + end;
    t += "tsc-mhz " + exact(m.tsc_mhz) + end;
    t += "tsc-start " + number(m.tsc_start, s) + end;
    t += "platform " + signed_number(m.platform, s) + end;
    if (m.ring0_absent) t += "ring0 absent" + end;
    for (const std::string& name : m.ring0_missing) t += "ring0 missing " + name + end;
    t += "ring0 init " + signed_number(m.ring0_init, s) + end;
    t += "ring0 iopl " + signed_number(m.ring0_iopl, s) + end;
    for (const auto& c : m.cyrix)
        t += "cyrix " + number(c.first, s) + eq + number(c.second, s) + end;
    if (m.trace) t += "trace" + end;
    return t;
}

bool same_cpu(const recorded_cpu& a, const recorded_cpu& b) {
    if (a.msrs != b.msrs || a.leaves.size() != b.leaves.size()) return false;
    for (auto i = a.leaves.begin(), j = b.leaves.begin(); i != a.leaves.end(); ++i, ++j) {
        const cpuid_regs& x = i->second;
        const cpuid_regs& y = j->second;
        if (i->first != j->first || x.eax != y.eax || x.ebx != y.ebx || x.ecx != y.ecx ||
            x.edx != y.edx)
            return false;
    }
    return true;
}

bool same_machine(const machine_file& a, const machine_file& b) {
    if (a.cpus.size() != b.cpus.size()) return false;
    for (auto i = a.cpus.begin(), j = b.cpus.begin(); i != a.cpus.end(); ++i, ++j)
        if (i->first != j->first || !same_cpu(i->second, j->second)) return false;
    return a.no_cpuid == b.no_cpuid && a.tsc_mhz == b.tsc_mhz && a.tsc_start == b.tsc_start &&
           a.platform == b.platform && a.ring0_absent == b.ring0_absent &&
           a.ring0_missing == b.ring0_missing && a.ring0_init == b.ring0_init &&
           a.ring0_iopl == b.ring0_iopl && a.cyrix == b.cyrix && a.trace == b.trace;
}

void check_round_trip(const std::string& text, const machine_file& m, unsigned choice) {
    const spelling s = {(choice & 1) != 0, (choice & 2) != 0, (choice & 4) != 0};
    const std::string again = written(m, s);
    machine_file back;
    machine_file_error e;
    if (!parse_machine_text(again, back, e))
        fail(text, "the machine written out again is refused",
             std::to_string(e.line) + ": " + e.reason + "\n--- written ---\n" + again);
    if (!same_machine(m, back))
        fail(text, "the machine written out again reads back differently", again);
}

// The line --json writes: printable ASCII, one JSON object.
void check_json_line(const std::string& text, const std::string& line) {
    for (const char c : line)
        if (c < 0x20 || c > 0x7E)
            fail(text, "a --json line holds a byte outside printable ASCII", line);
    if (!nlohmann::json::accept(line)) fail(text, "a --json line does not parse", line);
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_object()) fail(text, "a --json line is not an object", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    machine_file m;
    machine_file_error e;
    if (!parse_machine_text(text, m, e)) {
        check_refusal(text, e);
        check_json_line(text,
                        json_error_line("fuzz.txt", std::to_string(e.line) + ": " + e.reason));
        return 0;
    }
    unsigned choice = 0;
    for (size_t i = 0; i < size; ++i) choice += data[i];
    check_round_trip(text, m, choice);
    machine_file quiet = m;
    quiet.trace = false;  // the trace would only fill the fuzzer's log
    check_json_line(text, json_document("fuzz.txt", facts_of_recorded_machine(std::move(quiet))));
    return 0;
}
