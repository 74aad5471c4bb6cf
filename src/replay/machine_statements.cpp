// The statements of the machine-file form, one reader each, chosen by the first token.
#include <cstdio>
#include <string>
#include <vector>

#include "hw/ioperm_exports.h"
#include "replay/machine_numbers.h"
#include "replay/machine_reader.h"
#include "replay/quoting.h"
#include "state/hex_digit.h"
#include "state/text.h"

namespace machine_text {

namespace {

std::string str(std::string_view s) { return std::string(s); }

// Pads to eight digits, so 0xB prints as 0x0000000B. The callers pass 32-bit values, which take 11
// of the 16 bytes with the terminator.
std::string hex32(uint64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// The statements named by a word, as the table above reads them.
constexpr const char* STATEMENT_NAMES[] = {"msr",     "cyrix",     "no-cpuid", "trace",
                                           "tsc-mhz", "tsc-start", "platform", "ring0"};

// The statement that `word` names in other letter case ("Tsc-mhz"), or null.
const char* known_in_other_case(std::string_view word) {
    for (const char* name : STATEMENT_NAMES) {
        const std::string_view n = name;
        if (n.size() != word.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size() && same; ++i) {
            same = ascii_lower(word[i]) == n[i];
        }
        if (same) return name;
    }
    return nullptr;
}

}  // namespace

// A duplicate met on the fast path comes through here too: add() refuses it there without a
// message, the line is read again in full, and the second refusal gives the reason. number_ must
// already hold this line's number, which line() sets before it calls statement().
std::string machine_reader::store_leaf(uint32_t leaf, uint32_t sub, const cpuid_regs& value) {
    leaf_table::first_line first;
    if (!current().leaves.add(leaf_key(leaf, sub), value, number_, first))
        return "second line for leaf " + hex32(leaf) + " subleaf " + hex32(sub) + " on CPU " +
               std::to_string(cpu_);
    return "";
}

std::string machine_reader::statement(const tokens& t) {
    const std::string_view k = t[0];
    if (k == "CPU:" || k == "CPU") return header(t);
    if (!k.empty() && digit_value(k[0]) < 10) return leaf(t);
    if (k == "msr") return msr(t);
    if (k == "cyrix") return cyrix(t);
    if (k == "no-cpuid") return flag(t, "no-cpuid", m_.no_cpuid);
    if (k == "trace") return flag(t, "trace", m_.trace);
    if (k == "tsc-mhz") return tsc_mhz(t);
    if (k == "tsc-start") return tsc_start(t);
    if (k == "platform") return signed_setting(t, 0, "platform", m_.platform);
    if (k == "ring0") return ring0(t);
    std::string refusal = std::string(UNKNOWN_STATEMENT) + quoted_token(k) + "'";
    const char* lower = known_in_other_case(k);
    if (lower != nullptr) refusal += std::string(LOWER_CASE_HINT) + lower + ")";
    return refusal;
}

// Refuses a setting whose name was seen before. The readers store the value first and call this
// last, so a refused repeat has already replaced the field; the returned reason is what fails the
// line.
std::string machine_reader::once(const std::string& name) {
    if (!settings_.insert(name).second) return "setting '" + name + "' given twice";
    return "";
}

std::string machine_reader::number(std::string_view tok, uint64_t max, uint64_t& v,
                                   const char* what) {
    switch (parse_unsigned(tok, max, v)) {
        case num_status::OK:
            return "";
        case num_status::TOO_WIDE:
            return std::string("number too wide for ") + what + ": '" + quoted_token(tok) + "'";
        case num_status::MALFORMED:
            break;
    }
    return std::string("malformed ") + what + ": '" + quoted_token(tok) + "'";
}

std::string machine_reader::header(const tokens& t) {
    uint64_t n = 0;
    if (t.size() == 1 && t[0] == "CPU:") {
        n = 0;
    } else if (t.size() == 2 && t[0] == "CPU" && t[1].size() > 1 && t[1].back() == ':') {
        std::string e = number(t[1].substr(0, t[1].size() - 1), 0x7FFFFFFF, n, "CPU number");
        if (!e.empty()) return e;
    } else {
        return "malformed CPU header: expected 'CPU:' or 'CPU N:'";
    }
    if (!open_cpu(static_cast<uint32_t>(n)))
        return "second header for CPU " + std::to_string(n) + " (first at line " +
               std::to_string(headers_.find(static_cast<uint32_t>(n))) + ")";
    return "";
}

// The 14 tokens are the leaf, the subleaf with its colon, and four groups of name, "=" and value.
// Group r starts at 2 + 3 * r, so ecx (r = 2) has its name at 8, "=" at 9 and its value at 10.
std::string machine_reader::leaf(const tokens& t) {
    static const char* const regs[4] = {"eax", "ebx", "ecx", "edx"};
    if (t.size() != 14 || t[1].size() < 2 || t[1].back() != ':')
        return "malformed leaf line: expected 'LEAF SUB: eax=A ebx=B ecx=C edx=D'";
    uint64_t leaf = 0;
    uint64_t sub = 0;
    std::string e = number(t[0], 0xFFFFFFFF, leaf, "leaf");
    if (e.empty()) e = number(t[1].substr(0, t[1].size() - 1), 0xFFFFFFFF, sub, "subleaf");
    if (!e.empty()) return e;
    uint64_t v[4] = {};
    for (size_t r = 0; r < 4; ++r) {
        const size_t at = 2 + 3 * r;
        if (t[at] != regs[r] || t[at + 1] != "=")
            return std::string("malformed leaf line: expected ") + regs[r] + "=";
        e = number(t[at + 2], 0xFFFFFFFF, v[r], regs[r]);
        if (!e.empty()) return e;
    }
    const cpuid_regs value = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                              static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3])};
    return store_leaf(static_cast<uint32_t>(leaf), static_cast<uint32_t>(sub), value);
}

std::string machine_reader::msr(const tokens& t) {
    if (t.size() < 4 || t[2] != "=")
        return "malformed msr line: expected 'msr INDEX = V1 [V2 ...]'";
    uint64_t index = 0;
    std::string e = number(t[1], 0xFFFFFFFF, index, "MSR index");
    if (!e.empty()) return e;
    std::vector<uint64_t> values;
    for (size_t i = 3; i < t.size(); ++i) {
        uint64_t v = 0;
        e = number(t[i], UINT64_MAX, v, "MSR value");
        if (!e.empty()) return e;
        values.push_back(v);
    }
    if (!current().msrs.add(static_cast<uint32_t>(index), values))
        return "second line for MSR " + hex32(index) + " on CPU " + std::to_string(cpu_);
    return "";
}

// The registers belong to the machine, not to a CPU section, so the last CPU header has no bearing
// on them. The 0xFF limits make the casts below lossless.
std::string machine_reader::cyrix(const tokens& t) {
    if (t.size() != 4 || t[2] != "=") return "malformed cyrix line: expected 'cyrix REG = V'";
    uint64_t reg = 0;
    uint64_t v = 0;
    std::string e = number(t[1], 0xFF, reg, "cyrix register");
    if (e.empty()) e = number(t[3], 0xFF, v, "cyrix value");
    if (!e.empty()) return e;
    if (!m_.cyrix.emplace(static_cast<uint8_t>(reg), static_cast<uint8_t>(v)).second)
        return "second line for cyrix register " + quoted_token(t[1]);
    return "";
}

std::string machine_reader::flag(const tokens& t, const char* name, bool& field) {
    if (t.size() != 1) return std::string("malformed ") + name + " line: it takes no value";
    field = true;
    return once(name);
}

std::string machine_reader::tsc_mhz(const tokens& t) {
    if (t.size() != 2) return "malformed tsc-mhz line: expected 'tsc-mhz F'";
    // Writes straight into the field, which keeps its default of 1000.0 when the token is refused.
    switch (parse_mhz(t[1], m_.tsc_mhz)) {
        case num_status::OK:
            m_.tsc_mhz_given = true;
            return once("tsc-mhz");
        case num_status::TOO_WIDE:
            return "number too wide for tsc-mhz: '" + quoted_token(t[1]) + "'";
        case num_status::MALFORMED:
            break;
    }
    return "malformed tsc-mhz: '" + quoted_token(t[1]) + "'";
}

std::string machine_reader::tsc_start(const tokens& t) {
    if (t.size() != 2) return "malformed tsc-start line: expected 'tsc-start V'";
    const std::string e = number(t[1], UINT64_MAX, m_.tsc_start, "tsc-start");
    return e.empty() ? once("tsc-start") : e;
}

// `at` is the index of the last token of the setting's name: 0 for "platform 2", 1 for "ring0 init
// -1". The number must follow it and end the line. `name` serves both the messages and the check
// for repeats.
std::string machine_reader::signed_setting(const tokens& t, size_t at, const std::string& name,
                                           int32_t& field) {
    if (t.size() != at + 2) return "malformed " + name + " line: expected one number";
    switch (parse_signed32(t[at + 1], field)) {
        case num_status::OK:
            return once(name);
        case num_status::TOO_WIDE:
            return "number too wide for " + name + ": '" + quoted_token(t[at + 1]) + "'";
        case num_status::MALFORMED:
            break;
    }
    return "malformed " + name + ": '" + quoted_token(t[at + 1]) + "'";
}

std::string machine_reader::ring0(const tokens& t) {
    if (t.size() >= 2 && t[1] == "absent") {
        if (t.size() != 2) return "malformed ring0 absent line: it takes no value";
        m_.ring0_absent = true;
        return once("ring0 absent");
    }
    if (t.size() >= 2 && t[1] == "missing") {
        if (t.size() != 3) return "malformed ring0 missing line: expected one export name";
        bool known = false;
        // Checked against the real export list, so that a misspelt name is refused instead of
        // silently leaving the export present.
        for (const char* name : ioperm_export_names) known = known || t[2] == name;
        if (!known) return "unknown ring0 export '" + quoted_token(t[2]) + "'";
        // The set itself finds repeats here, as once() would allow only a single missing export
        // per file.
        if (!m_.ring0_missing.insert(str(t[2])).second)
            return "ring0 missing '" + quoted_token(t[2]) + "' given twice";
        return "";
    }
    if (t.size() >= 2 && t[1] == "init") return signed_setting(t, 1, "ring0 init", m_.ring0_init);
    if (t.size() >= 2 && t[1] == "iopl") return signed_setting(t, 1, "ring0 iopl", m_.ring0_iopl);
    // Quotes the second token too when there is one: "ring0 foo" is reported as 'ring0 foo', a
    // bare "ring0" as 'ring0'.
    return std::string(UNKNOWN_STATEMENT) + "ring0" +
           (t.size() >= 2 ? " " + quoted_token(t[1]) : std::string()) + "'";
}

}  // namespace machine_text
