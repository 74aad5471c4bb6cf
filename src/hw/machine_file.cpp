// Reader of recorded-machine files. Strict: every line is one known statement, every
// number fits its field, nothing is given twice; the first fault names its line.
#include "hw/machine_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hw/ioperm_exports.h"

namespace {

// TOO_WIDE is kept apart from MALFORMED so that the error message can tell a well-formed number
// that exceeds its field from a misspelled one.
enum class num_status { OK, MALFORMED, TOO_WIDE };

// Value of a digit character, 16 for anything that is not a hexadecimal digit; and the
// characters that separate tokens.
struct char_table {
    // One table serves both bases: the hexadecimal loop refuses values from 16 up, the decimal
    // loop those from 10 up, so 'a' (10) fails in a decimal number.
    uint8_t value[256];
    bool separator[256];  // blank, tab and '=' end a token
    constexpr char_table() : value(), separator() {
        for (int c = 0; c < 256; ++c) value[c] = 16;
        separator[static_cast<unsigned char>(' ')] = true;
        separator[static_cast<unsigned char>('\t')] = true;
        separator[static_cast<unsigned char>('=')] = true;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    }
};
constexpr char_table chars;

// An unsigned number, "0x..." hexadecimal or decimal, no larger than max.
num_status parse_unsigned(std::string_view s, uint64_t max, uint64_t& out) {
    // A bare "0x" has size 2 and is therefore read as decimal, where the 'x' makes it malformed.
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s.remove_prefix(2);
    if (s.empty()) return num_status::MALFORMED;
    uint64_t v = 0;
    // Overflow is remembered instead of returned at once, so a bad character further on still
    // makes the token MALFORMED rather than TOO_WIDE.
    bool overflow = false;
    if (hex) {
        for (const char c : s) {
            const unsigned d = chars.value[static_cast<unsigned char>(c)];
            if (d >= 16) return num_status::MALFORMED;
            // If one of the top four bits is already set, the next shift would push it out. With
            // 17 digits F, v >> 60 is 15 when the last digit arrives.
            overflow = overflow || (v >> 60) != 0;
            v = v << 4 | d;
        }
    } else {
        for (const char c : s) {
            const unsigned d = chars.value[static_cast<unsigned char>(c)];
            if (d >= 10) return num_status::MALFORMED;
            // Tests before multiplying whether v * 10 + d still fits. At v = 1844674407370955161
            // the digit 5 gives exactly UINT64_MAX and passes; with 6 the limit drops to
            // 1844674407370955160 and overflow is set.
            overflow = overflow || v > (UINT64_MAX - d) / 10;
            v = v * 10 + d;
        }
    }
    if (overflow || v > max) return num_status::TOO_WIDE;
    // Written on success alone: a refused number leaves the caller's default in place.
    out = v;
    return num_status::OK;
}

// A signed 32-bit number: an optional '-', or an unsigned spelling up to 0xFFFFFFFF
// taken as its two's complement.
num_status parse_signed32(std::string_view s, int32_t& out) {
    uint64_t v = 0;
    // The rest after '-' goes through parse_unsigned, so "-0x10" is accepted, while "-" and "--1"
    // are malformed.
    if (!s.empty() && s[0] == '-') {
        const num_status st = parse_unsigned(s.substr(1), 0x80000000ULL, v);
        if (st != num_status::OK) return st;
        // Negating in unsigned arithmetic keeps the lowest value in range: 0x80000000 maps to
        // itself and becomes -2147483648, a negation that would overflow as a signed int. For "-2"
        // the result is 0xFFFFFFFE, that is -2.
        out = static_cast<int32_t>(static_cast<uint32_t>(0U - static_cast<uint32_t>(v)));
        return num_status::OK;
    }
    const num_status st = parse_unsigned(s, 0xFFFFFFFFULL, v);
    if (st != num_status::OK) return st;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return num_status::OK;
}

// Clock rate: digits with an optional fraction, or a 0x integer.
num_status parse_mhz(std::string_view s, double& out) {
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        uint64_t v = 0;
        const num_status st = parse_unsigned(s, UINT64_MAX, v);
        if (st == num_status::OK) out = static_cast<double>(v);
        return st;
    }
    // The spelling is checked by hand because strtod alone would also take signs, exponents, "inf"
    // and "nan", and would stop quietly at trailing text. Digits are required on both sides of the
    // point: "5." and ".5" are malformed.
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return num_status::MALFORMED;
    if (i < s.size()) {
        if (s[i] != '.') return num_status::MALFORMED;
        size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == i + 1 || j != s.size()) return num_status::MALFORMED;
    }
    // The copy supplies the terminating null that strtod needs and a string_view does not have.
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    // A digit string beyond the range of double comes back from strtod as infinity.
    if (!std::isfinite(v)) return num_status::TOO_WIDE;
    out = v;
    return num_status::OK;
}

using tokens = std::vector<std::string_view>;

// The cast keeps bytes above 0x7F from becoming negative indexes where char is signed.
bool is_separator(char c) { return chars.separator[static_cast<unsigned char>(c)]; }

// Splits a statement into tokens at blanks and tabs; '=' is a token of its own.
void tokenize(std::string_view line, tokens& out) {
    // The tokens are views into the line's text, which must outlive them. "eax=1" gives "eax",
    // "=", "1", the same as "eax = 1", so spacing around '=' is free.
    out.clear();
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        while (i < n && !is_separator(line[i])) ++i;
        // In a run of separators the token would be empty; skipping it keeps the token counts that
        // the statements check independent of spacing.
        if (i > start) out.push_back(line.substr(start, i - start));
        if (i < n && line[i] == '=') out.push_back(line.substr(i, 1));
        ++i;
    }
}

// Wider than the token separators: '\r' is included so that lines ending in CR LF lose their
// carriage return in strip.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The statement of a line: without its comment and surrounding white space.
std::string_view strip(std::string_view s) {
    // Without a '#', find returns npos and substr keeps the whole line.
    s = s.substr(0, s.find('#'));
    size_t b = 0;
    size_t e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string str(std::string_view s) { return std::string(s); }

std::string hex32(uint64_t v) {
    char buf[16];
    // The callers pass values already limited to 32 bits, so the text takes at most 11 bytes with
    // its null.
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

// Applies statements one at a time to the machine_file it was given, writing straight into it. The
// state between statements is the current CPU, to which leaf and msr lines belong, and the sets
// that detect repeated headers and settings. A refused statement may already have changed its
// field, so the result counts only if no statement fails.
class reader {
public:
    explicit reader(machine_file& out) : m_(out) {}

    // Empty on success, otherwise the reason the statement is refused.
    std::string statement(const tokens& t) {
        // Needs at least one token; the caller guarantees this by skipping lines that are empty
        // after strip.
        const std::string_view k = t[0];
        if (k == "CPU:" || k == "CPU") return header(t);
        // Leaf lines are recognised by their first digit, so a hexadecimal leaf needs its 0x
        // prefix: "80000001" would be read as decimal.
        if (!k.empty() && k[0] >= '0' && k[0] <= '9') return leaf(t);
        if (k == "msr") return msr(t);
        if (k == "cyrix") return cyrix(t);
        if (k == "no-cpuid") return flag(t, "no-cpuid", m_.no_cpuid);
        if (k == "trace") return flag(t, "trace", m_.trace);
        if (k == "tsc-mhz") return tsc_mhz(t);
        if (k == "tsc-start") return tsc_start(t);
        if (k == "platform") return signed_setting(t, 0, "platform", m_.platform);
        if (k == "ring0") return ring0(t);
        return "unknown statement '" + str(k) + "'";
    }

private:
    machine_file& m_;
    // Starts at 0, so leaf and msr lines before the first header belong to CPU 0.
    uint32_t cpu_ = 0;
    // Kept apart from m_.cpus, because lines before a header may already have created the entry
    // for CPU 0; a first "CPU 0:" after them is still accepted.
    std::set<uint32_t> headers_;
    std::set<std::string> settings_;

    // Called after the value has been parsed and stored, so a malformed repeat is reported as
    // malformed, not as given twice.
    std::string once(const std::string& name) {
        if (!settings_.insert(name).second) return "setting '" + name + "' given twice";
        return "";
    }

    static std::string number(std::string_view tok, uint64_t max, uint64_t& v, const char* what) {
        switch (parse_unsigned(tok, max, v)) {
            case num_status::OK:
                return "";
            case num_status::TOO_WIDE:
                return std::string("number too wide for ") + what + ": '" + str(tok) + "'";
            case num_status::MALFORMED:
                break;
        }
        return std::string("malformed ") + what + ": '" + str(tok) + "'";
    }

    std::string header(const tokens& t) {
        uint64_t n = 0;
        // The unnumbered header stands for CPU 0, so "CPU:" and "CPU 0:" in one file count as a
        // repeat.
        if (t.size() == 1 && t[0] == "CPU:") {
            n = 0;
        } else if (t.size() == 2 && t[0] == "CPU" && t[1].size() > 1 && t[1].back() == ':') {
            // The colon is cut off before parsing. The limit 0x7FFFFFFF keeps the number within
            // the int32_t that machine::pin_to_cpu takes.
            std::string e = number(t[1].substr(0, t[1].size() - 1), 0x7FFFFFFF, n, "CPU number");
            if (!e.empty()) return e;
        } else {
            return "malformed CPU header: expected 'CPU:' or 'CPU N:'";
        }
        cpu_ = static_cast<uint32_t>(n);
        if (!headers_.insert(cpu_).second) return "second header for CPU " + std::to_string(n);
        // Indexing creates the entry, so a CPU with a header and no further lines still exists in
        // the result.
        m_.cpus[cpu_];
        return "";
    }

    std::string leaf(const tokens& t) {
        static const char* const regs[4] = {"eax", "ebx", "ecx", "edx"};
        // Fourteen tokens: the leaf, the subleaf with its colon, and four groups of name, '=' and
        // value.
        if (t.size() != 14 || t[1].size() < 2 || t[1].back() != ':')
            return "malformed leaf line: expected 'LEAF SUB: eax=A ebx=B ecx=C edx=D'";
        uint64_t leaf = 0;
        uint64_t sub = 0;
        std::string e = number(t[0], 0xFFFFFFFF, leaf, "leaf");
        if (e.empty()) e = number(t[1].substr(0, t[1].size() - 1), 0xFFFFFFFF, sub, "subleaf");
        if (!e.empty()) return e;
        uint64_t v[4] = {};
        for (size_t r = 0; r < 4; ++r) {
            // Position of the register name: 2, 5, 8 and 11 for eax to edx, with the value two
            // tokens later, the last at 13. The order of the registers is fixed.
            const size_t at = 2 + 3 * r;
            if (t[at] != regs[r] || t[at + 1] != "=")
                return std::string("malformed leaf line: expected ") + regs[r] + "=";
            e = number(t[at + 2], 0xFFFFFFFF, v[r], regs[r]);
            if (!e.empty()) return e;
        }
        const cpuid_regs value = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                                  static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3])};
        auto& leaves = m_.cpus[cpu_].leaves;
        // emplace leaves an existing entry alone and reports false, which is how a repeated leaf
        // and subleaf pair is detected; the msr and cyrix lines use the same test.
        if (!leaves
                 .emplace(leaf_key(static_cast<uint32_t>(leaf), static_cast<uint32_t>(sub)), value)
                 .second)
            return "second line for leaf " + hex32(leaf) + " subleaf " + hex32(sub) + " on CPU " +
                   std::to_string(cpu_);
        return "";
    }

    std::string msr(const tokens& t) {
        if (t.size() < 4 || t[2] != "=")
            return "malformed msr line: expected 'msr INDEX = V1 [V2 ...]'";
        uint64_t index = 0;
        std::string e = number(t[1], 0xFFFFFFFF, index, "MSR index");
        if (!e.empty()) return e;
        std::vector<uint64_t> values;
        // Values keep their order in the file, and the length check above ensures there is at
        // least one. A second '=' fails here as a malformed value.
        for (size_t i = 3; i < t.size(); ++i) {
            uint64_t v = 0;
            e = number(t[i], UINT64_MAX, v, "MSR value");
            if (!e.empty()) return e;
            values.push_back(v);
        }
        auto& msrs = m_.cpus[cpu_].msrs;
        if (!msrs.emplace(static_cast<uint32_t>(index), values).second)
            return "second line for MSR " + hex32(index) + " on CPU " + std::to_string(cpu_);
        return "";
    }

    std::string cyrix(const tokens& t) {
        if (t.size() != 4 || t[2] != "=") return "malformed cyrix line: expected 'cyrix REG = V'";
        uint64_t reg = 0;
        uint64_t v = 0;
        std::string e = number(t[1], 0xFF, reg, "cyrix register");
        if (e.empty()) e = number(t[3], 0xFF, v, "cyrix value");
        if (!e.empty()) return e;
        // Stored for the machine as a whole, not under the current CPU, so a register may appear
        // once per file whatever header precedes it.
        if (!m_.cyrix.emplace(static_cast<uint8_t>(reg), static_cast<uint8_t>(v)).second)
            return "second line for cyrix register " + str(t[1]);
        return "";
    }

    std::string flag(const tokens& t, const char* name, bool& field) {
        if (t.size() != 1) return std::string("malformed ") + name + " line: it takes no value";
        field = true;
        return once(name);
    }

    std::string tsc_mhz(const tokens& t) {
        if (t.size() != 2) return "malformed tsc-mhz line: expected 'tsc-mhz F'";
        switch (parse_mhz(t[1], m_.tsc_mhz)) {
            case num_status::OK:
                return once("tsc-mhz");
            case num_status::TOO_WIDE:
                return "number too wide for tsc-mhz: '" + str(t[1]) + "'";
            case num_status::MALFORMED:
                break;
        }
        return "malformed tsc-mhz: '" + str(t[1]) + "'";
    }

    std::string tsc_start(const tokens& t) {
        if (t.size() != 2) return "malformed tsc-start line: expected 'tsc-start V'";
        const std::string e = number(t[1], UINT64_MAX, m_.tsc_start, "tsc-start");
        return e.empty() ? once("tsc-start") : e;
    }

    // `at` is the index of the last keyword token and the value follows it: "platform 2" uses 0
    // and needs two tokens, "ring0 init 5" uses 1 and needs three.
    std::string signed_setting(const tokens& t, size_t at, const std::string& name,
                               int32_t& field) {
        if (t.size() != at + 2) return "malformed " + name + " line: expected one number";
        switch (parse_signed32(t[at + 1], field)) {
            case num_status::OK:
                return once(name);
            case num_status::TOO_WIDE:
                return "number too wide for " + name + ": '" + str(t[at + 1]) + "'";
            case num_status::MALFORMED:
                break;
        }
        return "malformed " + name + ": '" + str(t[at + 1]) + "'";
    }

    std::string ring0(const tokens& t) {
        if (t.size() >= 2 && t[1] == "absent") {
            if (t.size() != 2) return "malformed ring0 absent line: it takes no value";
            m_.ring0_absent = true;
            return once("ring0 absent");
        }
        if (t.size() >= 2 && t[1] == "missing") {
            if (t.size() != 3) return "malformed ring0 missing line: expected one export name";
            bool known = false;
            // The name must be one the program knows as an export; otherwise a typing error would
            // pass unnoticed and no export would be missing.
            for (const char* name : ioperm_export_names) known = known || t[2] == name;
            if (!known) return "unknown ring0 export '" + str(t[2]) + "'";
            // Several exports may be missing, one per line, so repeats are checked by export name
            // in this set and not through once().
            if (!m_.ring0_missing.insert(str(t[2])).second)
                return "ring0 missing '" + str(t[2]) + "' given twice";
            return "";
        }
        if (t.size() >= 2 && t[1] == "init")
            return signed_setting(t, 1, "ring0 init", m_.ring0_init);
        if (t.size() >= 2 && t[1] == "iopl")
            return signed_setting(t, 1, "ring0 iopl", m_.ring0_iopl);
        return "unknown statement 'ring0" + (t.size() >= 2 ? " " + str(t[1]) : std::string()) + "'";
    }
};

}  // namespace

bool parse_machine_text(const std::string& text, machine_file& out, machine_file_error& error) {
    // Starts from the defaults, so nothing from an earlier parse survives. After a failure `out`
    // holds what was read up to the fault.
    out = machine_file();
    reader r(out);
    const std::string_view all(text);
    tokens t;
    unsigned number = 0;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        // The last line may lack its newline; pos then becomes size + 1 and ends the loop.
        if (end == std::string_view::npos) end = all.size();
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the file.
        ++number;
        const std::string_view line = strip(all.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        tokenize(line, t);
        const std::string reason = r.statement(t);
        if (!reason.empty()) {
            error = {number, reason};
            return false;
        }
    }
    return true;
}

bool read_machine_file(const char* path, machine_file& out, machine_file_error& error) {
    // Binary mode passes the bytes through unchanged; strip removes the carriage returns.
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = {0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (failed) {
        error = {0, std::string("cannot read: ") + std::strerror(err)};
        return false;
    }
    return parse_machine_text(text, out, error);
}
