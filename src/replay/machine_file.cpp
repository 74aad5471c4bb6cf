// Reader of recorded-machine files. Strict: every line is one known statement, every
// number fits its field, nothing is given twice; the first fault names its line. The
// input streams through a buffer of a few lines, never held whole; the first line that
// holds registers tells whether it is a machine file or a dump of another form
// (dump_forms.h).
#include "replay/machine_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "hw/ioperm_exports.h"
#include "replay/dump_forms.h"
#include "replay/hex_digits.h"

// A line number fits the 32 bits the leaf table keeps of it: every line takes a byte at least.
static_assert(MACHINE_FILE_MAX_BYTES < (1ULL << 32));

namespace {

constexpr std::string_view UNKNOWN_STATEMENT = "unknown statement '";
// What a refusal adds when the first statement of the input but CPU headers is unknown: the
// input is likely something else altogether (decoded `cpuid` output, another tool's dump, a
// binary file).
constexpr const char* FORMS_READ =
    "not a machine file or a dump pyxite-replay reads: `cpuid -r`, register-list or array "
    "dumps; see pyxite-replay --help";

enum class num_status { OK, MALFORMED, TOO_WIDE };

// Value of a digit character, 16 for anything that is not a hexadecimal digit; and the
// characters that separate tokens.
struct char_table {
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
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s.remove_prefix(2);
    if (s.empty()) return num_status::MALFORMED;
    uint64_t v = 0;
    bool overflow = false;
    if (hex) {
        for (const char c : s) {
            const unsigned d = chars.value[static_cast<unsigned char>(c)];
            if (d >= 16) return num_status::MALFORMED;
            overflow = overflow || (v >> 60) != 0;
            v = v << 4 | d;
        }
    } else {
        for (const char c : s) {
            const unsigned d = chars.value[static_cast<unsigned char>(c)];
            if (d >= 10) return num_status::MALFORMED;
            overflow = overflow || v > (UINT64_MAX - d) / 10;
            v = v * 10 + d;
        }
    }
    if (overflow || v > max) return num_status::TOO_WIDE;
    out = v;
    return num_status::OK;
}

// A signed 32-bit number: an optional '-', or an unsigned spelling up to 0xFFFFFFFF
// taken as its two's complement.
num_status parse_signed32(std::string_view s, int32_t& out) {
    uint64_t v = 0;
    if (!s.empty() && s[0] == '-') {
        const num_status st = parse_unsigned(s.substr(1), 0x80000000ULL, v);
        if (st != num_status::OK) return st;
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
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == 0) return num_status::MALFORMED;
    if (i < s.size()) {
        if (s[i] != '.') return num_status::MALFORMED;
        size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        if (j == i + 1 || j != s.size()) return num_status::MALFORMED;
    }
    const double v = std::strtod(std::string(s).c_str(), nullptr);
    if (!std::isfinite(v)) return num_status::TOO_WIDE;
    out = v;
    return num_status::OK;
}

using tokens = std::vector<std::string_view>;

bool is_separator(char c) { return chars.separator[static_cast<unsigned char>(c)]; }

// Splits a statement into tokens at blanks and tabs; '=' is a token of its own.
void tokenize(std::string_view line, tokens& out) {
    out.clear();
    const size_t n = line.size();
    size_t i = 0;
    while (i < n) {
        const size_t start = i;
        while (i < n && !is_separator(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
        if (i < n && line[i] == '=') out.push_back(line.substr(i, 1));
        ++i;
    }
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The statement of a line: without its comment and surrounding white space.
std::string_view strip(std::string_view s) {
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
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(v));
    return buf;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* skip_blanks(const char* p, const char* e) {
    while (p < e && is_blank(*p)) ++p;
    return p;
}

// A number as the common leaf line writes it: "0x" and 1 to 16 hexadecimal digits, or 1 to
// 19 decimal digits, of 32 bits. False for any other spelling: the general reader decides.
inline bool quick_number32(const char*& p, const char* e, uint32_t& out) {
    const char* q = p;
    uint64_t v = 0;
    unsigned d = 0;
    if (e - q > 2 && q[0] == '0' && (q[1] | 0x20) == 'x' &&
        chars.value[static_cast<unsigned char>(q[2])] < 16) {
        q += 2;
        const char* const first = q;
        for (; e - q >= 2 && (d = hex2(q)) < 0x100; q += 2) v = v << 8 | d;
        if (q < e && (d = chars.value[static_cast<unsigned char>(*q)]) < 16) {
            v = v << 4 | d;
            ++q;
        }
        if (q - first > 16) return false;
    } else {
        const char* const first = q;
        while (q < e && (d = chars.value[static_cast<unsigned char>(*q)]) < 10) {
            v = v * 10 + d;
            ++q;
        }
        if (q == first || q - first > 19) return false;
    }
    if (v > 0xFFFFFFFF) return false;
    out = static_cast<uint32_t>(v);
    p = q;
    return true;
}

// The leaf line exactly as `cpuid -r` prints it, read at fixed places:
//   0x00000001 0x00: eax=0x000306a9 ebx=0x02100800 ecx=0x7fbae3ff edx=0xbfebfbff
bool printed_leaf_line(const char* p, const char* e, uint32_t& leaf, uint32_t& sub,
                       cpuid_regs& regs) {
    if (e - p < 76) return false;
    if (std::memcmp(p, "0x", 2) != 0 || std::memcmp(p + 10, " 0x", 3) != 0 ||
        std::memcmp(p + 15, ": eax=0x", 8) != 0 || std::memcmp(p + 31, " ebx=0x", 7) != 0 ||
        std::memcmp(p + 46, " ecx=0x", 7) != 0 || std::memcmp(p + 61, " edx=0x", 7) != 0)
        return false;
    sub = hex2(p + 13);
    if (sub > 0xFF) return false;
    if (!hex8(p + 2, leaf) || !hex8(p + 23, regs.eax) || !hex8(p + 38, regs.ebx) ||
        !hex8(p + 53, regs.ecx) || !hex8(p + 68, regs.edx))
        return false;
    for (p += 76; p < e && *p != '#'; ++p)
        if (!is_space(*p)) return false;
    return true;
}

// The leaf line in other spacings and spellings, "LEAF SUB: eax=A ebx=B ecx=C edx=D" with
// blanks or tabs between its parts and an optional comment, read without splitting it into
// tokens. False for anything else, also for a line the general reader would accept.
bool quick_leaf_line(std::string_view line, uint32_t& leaf, uint32_t& sub, cpuid_regs& regs) {
    const char* p = line.data();
    const char* const e = p + line.size();
    p = skip_blanks(p, e);
    if (!quick_number32(p, e, leaf) || p == e || !is_blank(*p)) return false;
    p = skip_blanks(p, e);
    if (!quick_number32(p, e, sub) || p == e || *p != ':') return false;
    ++p;
    uint32_t v[4];
    static constexpr char names[4] = {'a', 'b', 'c', 'd'};
    for (int r = 0; r < 4; ++r) {
        if (p == e || !is_blank(*p)) return false;
        p = skip_blanks(p, e);
        if (e - p < 4 || p[0] != 'e' || p[1] != names[r] || p[2] != 'x') return false;
        p = skip_blanks(p + 3, e);
        if (p == e || *p != '=') return false;
        p = skip_blanks(p + 1, e);
        if (!quick_number32(p, e, v[r])) return false;
    }
    for (; p < e && *p != '#'; ++p)
        if (!is_space(*p)) return false;
    regs = {v[0], v[1], v[2], v[3]};
    return true;
}

class reader {
public:
    explicit reader(machine_file& out) : m_(out) {}

    // The common leaf line on a short path; every other line, and a leaf given twice, on
    // the general one.
    bool line(std::string_view text, uint64_t number, machine_file_error& error) {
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

    // Empty on success, otherwise the reason the line is refused.
    std::string line(std::string_view text, uint64_t number) {
        const std::string_view s = strip(text);
        if (s.empty()) return "";
        tokenize(s, tokens_);
        number_ = number;
        std::string reason = statement(tokens_);
        if (reason.empty() && tokens_[0] != "CPU:" && tokens_[0] != "CPU") statements_ = true;
        return reason;
    }

    // Whether a statement other than a CPU header has been read.
    bool read_statements() const { return statements_; }

private:
    machine_file& m_;
    uint32_t cpu_ = 0;
    recorded_cpu* current_ = nullptr;  // cpu_'s section once it has one
    std::set<uint32_t> headers_;
    std::set<std::string> settings_;
    tokens tokens_;
    uint64_t number_ = 0;  // of the line being read
    bool statements_ = false;

    recorded_cpu& current() {
        if (current_ == nullptr) current_ = &m_.cpus[cpu_];
        return *current_;
    }

    [[gnu::noinline]] bool general_line(std::string_view text, uint64_t number,
                                        machine_file_error& error) {
        std::string reason = line(text, number);
        if (reason.empty()) return true;
        error = {number, std::move(reason)};
        return false;
    }

    std::string store_leaf(uint32_t leaf, uint32_t sub, const cpuid_regs& value) {
        leaf_table::first_line first;
        if (!current().leaves.add(leaf_key(leaf, sub), value, number_, first))
            return "second line for leaf " + hex32(leaf) + " subleaf " + hex32(sub) + " on CPU " +
                   std::to_string(cpu_);
        return "";
    }

    std::string statement(const tokens& t) {
        const std::string_view k = t[0];
        if (k == "CPU:" || k == "CPU") return header(t);
        if (!k.empty() && k[0] >= '0' && k[0] <= '9') return leaf(t);
        if (k == "msr") return msr(t);
        if (k == "cyrix") return cyrix(t);
        if (k == "no-cpuid") return flag(t, "no-cpuid", m_.no_cpuid);
        if (k == "trace") return flag(t, "trace", m_.trace);
        if (k == "tsc-mhz") return tsc_mhz(t);
        if (k == "tsc-start") return tsc_start(t);
        if (k == "platform") return signed_setting(t, 0, "platform", m_.platform);
        if (k == "ring0") return ring0(t);
        return std::string(UNKNOWN_STATEMENT) + quoted_token(k) + "'";
    }

    std::string once(const std::string& name) {
        if (!settings_.insert(name).second) return "setting '" + name + "' given twice";
        return "";
    }

    static std::string number(std::string_view tok, uint64_t max, uint64_t& v, const char* what) {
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

    std::string header(const tokens& t) {
        uint64_t n = 0;
        if (t.size() == 1 && t[0] == "CPU:") {
            n = 0;
        } else if (t.size() == 2 && t[0] == "CPU" && t[1].size() > 1 && t[1].back() == ':') {
            std::string e = number(t[1].substr(0, t[1].size() - 1), 0x7FFFFFFF, n, "CPU number");
            if (!e.empty()) return e;
        } else {
            return "malformed CPU header: expected 'CPU:' or 'CPU N:'";
        }
        cpu_ = static_cast<uint32_t>(n);
        if (!headers_.insert(cpu_).second) return "second header for CPU " + std::to_string(n);
        const size_t previous = current_ == nullptr ? 0 : current_->leaves.size();
        current_ = &m_.cpus[cpu_];
        if (current_->leaves.empty()) current_->leaves.reserve(previous);
        return "";
    }

    std::string leaf(const tokens& t) {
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

    std::string msr(const tokens& t) {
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
        auto& msrs = current().msrs;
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
        if (!m_.cyrix.emplace(static_cast<uint8_t>(reg), static_cast<uint8_t>(v)).second)
            return "second line for cyrix register " + quoted_token(t[1]);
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
                m_.tsc_mhz_given = true;
                return once("tsc-mhz");
            case num_status::TOO_WIDE:
                return "number too wide for tsc-mhz: '" + quoted_token(t[1]) + "'";
            case num_status::MALFORMED:
                break;
        }
        return "malformed tsc-mhz: '" + quoted_token(t[1]) + "'";
    }

    std::string tsc_start(const tokens& t) {
        if (t.size() != 2) return "malformed tsc-start line: expected 'tsc-start V'";
        const std::string e = number(t[1], UINT64_MAX, m_.tsc_start, "tsc-start");
        return e.empty() ? once("tsc-start") : e;
    }

    std::string signed_setting(const tokens& t, size_t at, const std::string& name,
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

    std::string ring0(const tokens& t) {
        if (t.size() >= 2 && t[1] == "absent") {
            if (t.size() != 2) return "malformed ring0 absent line: it takes no value";
            m_.ring0_absent = true;
            return once("ring0 absent");
        }
        if (t.size() >= 2 && t[1] == "missing") {
            if (t.size() != 3) return "malformed ring0 missing line: expected one export name";
            bool known = false;
            for (const char* name : ioperm_export_names) known = known || t[2] == name;
            if (!known) return "unknown ring0 export '" + quoted_token(t[2]) + "'";
            if (!m_.ring0_missing.insert(str(t[2])).second)
                return "ring0 missing '" + quoted_token(t[2]) + "' given twice";
            return "";
        }
        if (t.size() >= 2 && t[1] == "init")
            return signed_setting(t, 1, "ring0 init", m_.ring0_init);
        if (t.size() >= 2 && t[1] == "iopl")
            return signed_setting(t, 1, "ring0 iopl", m_.ring0_iopl);
        return std::string(UNKNOWN_STATEMENT) + "ring0" +
               (t.size() >= 2 ? " " + quoted_token(t[1]) : std::string()) + "'";
    }
};

// The whole input, line by line. Until a line holds registers, every line is read in each
// of the three forms and each form keeps its own first fault; that line settles the form,
// and from there on only that form reads.
class text_reader {
public:
    explicit text_reader(machine_file& out) : out_(out), machine_(out) {}

    // False with the first fault.
    bool line(std::string_view text, uint64_t number, machine_file_error& error) {
        if (settled_) {
            if (form_ == dump_form::MACHINE) return machine_.line(text, number, error);
            if (dump().quick_line(text, number, out_)) return true;
        }
        return other_line(text, number, error);
    }

    // False with the first fault of a text in which no line holds registers: it is read
    // as a machine file.
    bool finish(machine_file_error& error) {
        if (!settled_ && !fault_[0].reason.empty()) {
            error = machine_fault();
            return false;
        }
        for (auto& cpu : out_.cpus) cpu.second.leaves.seal();
        return true;
    }

private:
    // A line of a dump, or one before the form is settled.
    [[gnu::noinline]] bool other_line(std::string_view text, uint64_t number,
                                      machine_file_error& error) {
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

    // The first fault of the machine-file reading. When it is an unknown statement and no
    // statement but CPU headers came before, the input is likely no machine at all: the
    // refusal says which forms are read.
    machine_file_error machine_fault() const {
        machine_file_error fault = fault_[0];
        if (machine_.read_statements() ||
            fault.reason.compare(0, UNKNOWN_STATEMENT.size(), UNKNOWN_STATEMENT) != 0)
            return fault;
        fault.reason += binary_byte_ < 0 ? std::string(": ") + FORMS_READ
                                         : ": a binary file (byte " +
                                               hex_byte(static_cast<unsigned>(binary_byte_)) +
                                               " in line 1), " + FORMS_READ;
        return fault;
    }

    // The first byte of a line that no text holds (a NUL, or a control character other than
    // tab, line feed, VT, FF and CR), -1 when there is none.
    static int first_control_byte(std::string_view text) {
        for (const char byte : text) {
            const auto c = static_cast<unsigned char>(byte);
            if ((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7F) return c;
        }
        return -1;
    }

    static std::string hex_byte(unsigned c) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%02X", c & 0xFF);
        return buf;
    }

    static size_t index(dump_form f) { return static_cast<size_t>(f); }
    dump_reader& dump() { return form_ == dump_form::REGISTER_LIST ? list_ : array_; }

    machine_file& out_;
    reader machine_;
    dump_reader list_{dump_form::REGISTER_LIST};
    dump_reader array_{dump_form::ARRAY};
    bool settled_ = false;
    dump_form form_ = dump_form::MACHINE;
    machine_file_error fault_[3] = {{0, ""}, {0, ""}, {0, ""}};
    int binary_byte_ = -1;  // first_control_byte of line 1
};

// Cuts the input into lines as it comes, in pieces of any size, and holds the limits on
// the input's size and a line's length.
class line_feed {
public:
    explicit line_feed(machine_file& out) : reader_(out) {}

    // Takes the next piece of the input; false with the first fault.
    bool take(const char* data, size_t size, machine_file_error& error) {
        const uint64_t room = MACHINE_FILE_MAX_BYTES - total_;
        const bool over = size > room;
        const size_t n = over ? static_cast<size_t>(room) : size;
        total_ += n;
        if (!lines(data, data + n, error)) return false;
        if (!over) return true;
        error = {number_ + 1, "input larger than 256 MiB (the limit of the reader)"};
        return false;
    }

    // The end of the input; false with the first fault.
    bool finish(machine_file_error& error) {
        if (!partial_.empty() && !one(partial_, error)) return false;
        partial_.clear();
        return reader_.finish(error);
    }

    // The number of the line being read.
    uint64_t current_line() const { return number_ + 1; }

private:
    bool lines(const char* p, const char* e, machine_file_error& error) {
        while (p < e) {
            const char* nl =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(e - p)));
            const char* const end = nl == nullptr ? e : nl;
            const size_t length = static_cast<size_t>(end - p);
            if (partial_.size() + length > MACHINE_FILE_MAX_LINE) {
                error = {number_ + 1, "line longer than 1 MiB (the limit of the reader)"};
                return false;
            }
            if (nl == nullptr) {
                partial_.append(p, length);
                return true;
            }
            if (partial_.empty()) {
                if (!one(std::string_view(p, length), error)) return false;
            } else {
                partial_.append(p, length);
                if (!one(partial_, error)) return false;
                partial_.clear();
            }
            p = nl + 1;
        }
        return true;
    }

    bool one(std::string_view line, machine_file_error& error) {
        // A UTF-8 byte-order mark, as some editors write one at the start of a file.
        constexpr std::string_view BOM = "\xEF\xBB\xBF";
        if (number_ == 0 && line.substr(0, BOM.size()) == BOM) line.remove_prefix(BOM.size());
        const bool ok = reader_.line(line, number_ + 1, error);
        ++number_;  // after the line is read: an exception leaves it the number of lines read
        return ok;
    }

    text_reader reader_;
    uint64_t number_ = 0;  // lines read whole
    uint64_t total_ = 0;   // bytes taken
    std::string partial_;  // the start of a line whose end has not come yet
};

bool read_stream(std::FILE* f, line_feed& feed, machine_file_error& error) {
    struct stat st {};
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > MACHINE_FILE_MAX_BYTES) {
        error = {0, "file larger than 256 MiB (the limit of the reader)"};
        return false;
    }
    constexpr size_t SIZE = 65536;
    const std::unique_ptr<char[]> buffer(new char[SIZE]);
    for (;;) {
        const size_t n = std::fread(buffer.get(), 1, SIZE, f);
        if (n > 0 && !feed.take(buffer.get(), n, error)) return false;
        if (n == SIZE) continue;
        if (std::ferror(f) != 0) {
            error = {0, std::string("cannot read: ") + std::strerror(errno)};
            return false;
        }
        return feed.finish(error);
    }
}

}  // namespace

leaf_table::const_iterator leaf_table::find(uint64_t key) const {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                                     [](const value_type& e, uint64_t k) { return e.first < k; });
    return it != sorted_.end() && it->first == key ? it : sorted_.end();
}

const cpuid_regs& leaf_table::at(uint64_t key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("leaf_table::at");
    return it->second;
}

bool leaf_table::add_out_of_order(uint64_t key, const cpuid_regs& value, uint64_t line,
                                  first_line& first) {
    const auto it = find(key);
    if (it != sorted_.end()) {
        first = {&it->second, line_of(static_cast<size_t>(it - sorted_.begin()))};
        return false;
    }
    const auto placed = aside_.emplace(key, std::make_pair(value, static_cast<uint32_t>(line)));
    first = {&placed.first->second.first, placed.first->second.second};
    return placed.second;
}

void leaf_table::start_run(uint64_t line) {
    if (sorted_.empty())
        first_run_line_ = static_cast<uint32_t>(line);
    else
        runs_.push_back({static_cast<uint32_t>(sorted_.size()), static_cast<uint32_t>(line)});
    next_line_ = line;
}

uint64_t leaf_table::line_of(size_t index) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](size_t i, const run& r) { return i < r.index; });
    if (after == runs_.begin()) return first_run_line_ + index;
    const run& r = *(after - 1);
    return r.line + (index - r.index);
}

void leaf_table::seal() {
    std::vector<run>().swap(runs_);
    if (aside_.empty()) return;
    std::vector<value_type> all;
    all.reserve(size());
    auto next = sorted_.begin();
    for (const auto& entry : aside_) {
        for (; next != sorted_.end() && next->first < entry.first; ++next) all.push_back(*next);
        all.emplace_back(entry.first, entry.second.first);
    }
    all.insert(all.end(), next, sorted_.end());
    sorted_.swap(all);
    aside_.clear();
}

bool parse_machine_text(const std::string& text, machine_file& out, machine_file_error& error) {
    out = machine_file();
    line_feed feed(out);
    try {
        return feed.take(text.data(), text.size(), error) && feed.finish(error);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    out = machine_file();
    error = {feed.current_line(), "out of memory"};
    return false;
}

bool read_machine_file(const char* path, machine_file& out, machine_file_error& error) {
    const bool standard_input = std::strcmp(path, "-") == 0;
    std::FILE* f = standard_input ? stdin : std::fopen(path, "rb");
    if (f == nullptr) {
        error = {0, std::string("cannot open: ") + std::strerror(errno)};
        return false;
    }
    out = machine_file();
    line_feed feed(out);
    bool ok = false;
    try {
        ok = read_stream(f, feed, error);
    } catch (const std::bad_alloc&) {
        error = {feed.current_line(), "out of memory"};
    } catch (const std::length_error&) {
        error = {feed.current_line(), "out of memory"};
    }
    if (!standard_input) std::fclose(f);
    if (!ok) out = machine_file();
    return ok;
}

std::string escaped_text(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string q;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F) {
            q += static_cast<char>(c);
        } else {
            q += "\\x";
            q += digits[c >> 4];
            q += digits[c & 15];
        }
    }
    return q;
}

std::string quoted_token(std::string_view token) {
    constexpr size_t SHOWN = 40;
    std::string q = escaped_text(token.substr(0, SHOWN));
    if (token.size() > SHOWN) q += "...";
    return q;
}
