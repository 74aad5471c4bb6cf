// Fuzz target: the command line. Each input is one run of the program (pyxite_main) on a
// recorded machine whose ring-0 library is watched: every rdmsr, wrmsr and pin is logged.
// The input's NUL-separated pieces are the arguments; a trailing NUL ends the last one,
// so "" is no argument and "\0" is one empty argument.
//
// Properties, for one argument:
//   - the exit status is the one the dispatch rule gives;
//   - a help request, safe mode, an empty or unknown argument touch no MSR;
//   - "rdmsr:" reads the index given, once, and writes nothing; without an index it reads
//     nothing or index 0;
//   - "wrmsr:" writes only an argument that parses whole: two values followed by white space
//     at most, or a whole ":BITS" or ":BITS:SHIFT" after them followed by white space at
//     most; anything else ends with -2 and touches no MSR. It writes the value itself with
//     two values, merge_bit_field of the value read just before with three or four; then it
//     reads the register back once, and the read gives what was written;
//   - parse_wrmsr gives the fields worked out here, independently of the program;
//   - with the platform code's low byte not 0, the run is pinned to CPU 0 first.
// With no argument or several, the report runs, ends with status 0 and writes no MSR.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/msr_commands.h"
#include "driver/pyxite.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"

namespace {

struct event {
    char kind;  // 'r' rdmsr, 'w' wrmsr, 'p' pin (index is the CPU)
    uint32_t index;
    uint64_t value;
};

std::vector<event> events;
recorded_machine* watched = nullptr;

extern "C" {
uint64_t IOPERM_CALL watched_rdmsr(uint32_t index) {
    const uint64_t v = watched->library_rdmsr(index);
    const int read_errno = errno;  // what the library tells; the log must not change it
    events.push_back({'r', index, v});
    errno = read_errno;
    return v;
}
int32_t IOPERM_CALL watched_wrmsr(uint32_t index, uint64_t value) {
    events.push_back({'w', index, value});
    return watched->library_wrmsr(index, value);
}
}

// The recorded machine with its library's rdmsr and wrmsr exports replaced by the
// logging ones above.
class watched_machine : public recorded_machine {
public:
    explicit watched_machine(const machine_file& file) : recorded_machine(file) { watched = this; }
    ~watched_machine() override { watched = nullptr; }

    void* find_export(void* module, const char* name) override {
        void* address = recorded_machine::find_export(module, name);
        if (address == nullptr) return nullptr;
        if (std::strcmp(name, "rdmsr") == 0) return reinterpret_cast<void*>(&watched_rdmsr);
        if (std::strcmp(name, "wrmsr") == 0) return reinterpret_cast<void*>(&watched_wrmsr);
        return address;
    }

    int pin_to_cpu(int32_t cpu) override {
        events.push_back({'p', static_cast<uint32_t>(cpu), 0});
        return recorded_machine::pin_to_cpu(cpu);
    }
};

// ---- what the command line means, worked out independently of the program ----

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A hexadecimal field ("%X": blanks, optional 0x, digits) with at most max_digits
// significant digits; nothing is converted for a sign, a bare 0x or a wider number.
bool hex_field(const std::string& s, size_t& at, size_t max_digits, uint64_t& out) {
    size_t i = at;
    while (i < s.size() && blank(s[i])) ++i;
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    size_t end = i;
    while (end < s.size() && hex_digit_value(s[end]) >= 0) ++end;
    if (end == i) return false;
    size_t significant = i;
    while (significant < end && s[significant] == '0') ++significant;
    if (end - significant > max_digits) return false;
    uint64_t v = 0;
    for (size_t k = significant; k < end; ++k)
        v = v * 16 + static_cast<uint64_t>(hex_digit_value(s[k]));
    out = v;
    at = end;
    return true;
}

// An unsigned 32-bit decimal field ("%u": blanks, digits).
bool decimal_field(const std::string& s, size_t& at, uint32_t& out) {
    size_t i = at;
    while (i < s.size() && blank(s[i])) ++i;
    size_t end = i;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    if (end == i) return false;
    size_t significant = i;
    while (significant < end && s[significant] == '0') ++significant;
    if (end - significant > 10) return false;
    uint64_t v = 0;
    for (size_t k = significant; k < end; ++k) v = v * 10 + static_cast<uint64_t>(s[k] - '0');
    if (v > 0xFFFFFFFFULL) return false;
    out = static_cast<uint32_t>(v);
    at = end;
    return true;
}

bool colon(const std::string& s, size_t& at) {
    if (at >= s.size() || s[at] != ':') return false;
    ++at;
    return true;
}

bool only_blanks(const std::string& s, size_t at) {
    for (; at < s.size(); ++at)
        if (!blank(s[at])) return false;
    return true;
}

struct write_args {
    int converted = 0;
    bool whole = false;  // nothing but white space after the last value
    uint64_t index = 0;
    uint64_t value = 0;
    uint32_t width = 0;
    uint32_t position = 0;
};

// "INDEX:VALUE:BITS:SHIFT" scanned like "%lX:%I64X:%lu:%lu".
write_args scan_write(const std::string& rest) {
    write_args w;
    size_t at = 0;
    if (!hex_field(rest, at, 8, w.index)) return w;
    w.converted = 1;
    if (!colon(rest, at) || !hex_field(rest, at, 16, w.value)) return w;
    w.converted = 2;
    w.whole = only_blanks(rest, at);
    if (!colon(rest, at) || !decimal_field(rest, at, w.width)) return w;
    w.converted = 3;
    w.whole = only_blanks(rest, at);
    if (!colon(rest, at) || !decimal_field(rest, at, w.position)) return w;
    w.converted = 4;
    w.whole = only_blanks(rest, at);
    return w;
}

// The bit field merged one bit at a time: the field is `width` mod 64 bits wide (64 for
// a multiple of 64) at `position` mod 64, and bits beyond bit 63 are dropped.
uint64_t merged_bit_by_bit(uint64_t old, uint64_t value, uint32_t width, uint32_t position) {
    const uint32_t w = width % 64 == 0 ? 64 : width % 64;
    const uint32_t p = position % 64;
    uint64_t r = old;
    for (uint32_t i = 0; i < w && p + i < 64; ++i) {
        const uint64_t b = 1ULL << (p + i);
        r = (r & ~b) | (((value >> i) & 1) << (p + i));
    }
    return r;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool has_prefix(const std::string& a, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (a.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != prefix[i]) return false;
    return true;
}

// ---- the run ----

uint64_t fnv1a(const uint8_t* data, size_t size) {
    uint64_t h = 0xCBF29CE484222325ULL;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ULL;
    return h;
}

[[noreturn]] void fail(const std::vector<std::string>& args, const char* what) {
    std::fprintf(stderr, "\nproperty violated: %s\narguments (%zu):", what, args.size());
    for (const std::string& a : args) std::fprintf(stderr, " \"%s\"", a.c_str());
    std::fprintf(stderr, "\nevents:");
    for (const event& e : events)
        std::fprintf(stderr, " %c 0x%X 0x%llX;", e.kind, e.index,
                     static_cast<unsigned long long>(e.value));
    std::fprintf(stderr, "\n");
    std::abort();
}

// The index an MSR command names, for the machine's msr line; 0x10 otherwise.
uint64_t named_index(const std::vector<std::string>& args) {
    uint64_t index = 0x10;
    if (args.size() != 1 || args[0].size() < 6) return index;
    size_t at = 0;
    const std::string rest = args[0].substr(6);
    if (!hex_field(rest, at, 8, index)) index = 0x10;
    return index;
}

std::string machine_text(uint64_t index, uint64_t h, int32_t platform) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "0x0 0x0: eax=0x1 ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n"
                  "0x1 0x0: eax=0x906EA ebx=0x00100800 ecx=0 edx=0x00000030\n"  // TSC, MSR
                  "platform %d\n"
                  "msr 0x%llX = 0x%llX 0x%llX\n",
                  platform, static_cast<unsigned long long>(index),
                  static_cast<unsigned long long>(h),
                  static_cast<unsigned long long>(h * 0x9E3779B97F4A7C15ULL));
    return text;
}

std::vector<event> msr_events() {
    std::vector<event> v;
    for (const event& e : events)
        if (e.kind != 'p') v.push_back(e);
    return v;
}

void check_report(const std::vector<std::string>& args, int status) {
    if (status != 0) fail(args, "the report ends with a status other than 0");
    for (const event& e : events)
        if (e.kind == 'w') fail(args, "the report wrote an MSR");
}

void check_command(const std::vector<std::string>& args, int status, int32_t platform) {
    const std::string& a = args[0];
    const std::vector<event> msr = msr_events();
    const bool pins_first = (platform & 0xFF) != 0;
    const size_t pins = events.size() - msr.size();
    if (pins != (pins_first ? 1U : 0U) ||
        (pins_first && (events[0].kind != 'p' || events[0].index != 0)))
        fail(args, "the run is not pinned to CPU 0 exactly when the platform code asks");

    const char c = a.empty() ? 'x' : lower(a.size() > 1 ? a[1] : '\0');
    if (a.empty() || c == '?' || c == 'h' || c == 's') {
        const int expected = (!a.empty() && c != 's') ? 1 : 0;
        if (status != expected) fail(args, "wrong status for help, safe mode or empty argument");
        if (!msr.empty()) fail(args, "help, safe mode or an empty argument touched an MSR");
        return;
    }
    const std::string rest = a.size() >= 6 ? a.substr(6) : std::string();
    if (has_prefix(a, "rdmsr:")) {
        uint64_t index = 0;
        size_t at = 0;
        if (hex_field(rest, at, 8, index)) {
            if (status != 0) fail(args, "rdmsr with an index does not end with status 0");
            if (msr.size() != 1 || msr[0].kind != 'r' || msr[0].index != index)
                fail(args, "rdmsr does not read exactly the index given");
        } else {
            if (status != 0 && status != -2) fail(args, "rdmsr without index: wrong status");
            if (!msr.empty() && (msr.size() != 1 || msr[0].kind != 'r' || msr[0].index != 0))
                fail(args, "rdmsr without index read something other than index 0");
        }
        return;
    }
    if (has_prefix(a, "wrmsr:")) {
        const write_args w = scan_write(rest);
        // The program's parse gives the fields worked out here.
        const wrmsr_args parsed = parse_wrmsr(rest.c_str());
        const bool whole = w.converted >= 2 && w.whole;
        if (parsed.whole != whole) fail(args, "parse_wrmsr differs on whether it parses whole");
        if (whole && (parsed.index != w.index || parsed.value != w.value ||
                      parsed.field_values != static_cast<uint32_t>(w.converted - 2) ||
                      parsed.bits != (w.converted > 2 ? w.width : 0) ||
                      parsed.shift != (w.converted > 3 ? w.position : 0)))
            fail(args, "parse_wrmsr gives other fields");
        if (w.converted < 2 || !w.whole) {
            if (status != -2) fail(args, "wrmsr that does not parse whole does not end with -2");
            if (!msr.empty()) fail(args, "wrmsr that does not parse whole touched an MSR");
            return;
        }
        if (status != 0) fail(args, "wrmsr does not end with status 0");
        const size_t expected_events = w.converted == 2 ? 2 : 3;
        if (msr.size() != expected_events) fail(args, "wrmsr: wrong number of MSR accesses");
        for (const event& e : msr)
            if (e.index != w.index) fail(args, "wrmsr touched another index");
        const event& write = msr[expected_events - 2];
        const event& verify = msr[expected_events - 1];
        if (write.kind != 'w' || verify.kind != 'r') fail(args, "wrmsr: not write then read back");
        uint64_t expected = w.value;
        if (w.converted > 2) {
            if (msr[0].kind != 'r') fail(args, "wrmsr of a bit field did not read first");
            const uint32_t position = w.converted == 4 ? w.position : 0;
            expected = merge_bit_field(msr[0].value, w.value, w.width, position);
            if (expected != merged_bit_by_bit(msr[0].value, w.value, w.width, position))
                fail(args, "merge_bit_field differs from the bit-by-bit merge");
        }
        if (write.value != expected) fail(args, "wrmsr wrote another value");
        if (verify.value != write.value) fail(args, "the read back differs from the write");
        return;
    }
    if (status != 0) fail(args, "an argument that selects nothing ends with a status other than 0");
    if (!msr.empty()) fail(args, "an argument that selects nothing touched an MSR");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program's output is not looked at; the findings go to standard error.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args;
    for (size_t start = 0; start < size;) {
        const void* nul = std::memchr(data + start, 0, size - start);
        const size_t end =
            nul == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
        args.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
        start = end + 1;
    }
    if (args.size() > 8) return 0;

    const uint64_t h = fnv1a(data, size);
    constexpr int32_t platforms[4] = {2, 0, 1, 256};
    const int32_t platform = platforms[h >> 62];
    machine_file file;
    machine_file_error error;
    if (!parse_machine_text(machine_text(named_index(args), h, platform), file, error)) {
        std::fprintf(stderr, "harness machine refused: %llu: %s\n",
                     static_cast<unsigned long long>(error.line), error.reason.c_str());
        std::abort();
    }

    events.clear();
    int status = 0;
    {
        watched_machine machine(file);
        ring0_library_t library = {};
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("pyxite"));
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        status =
            pyxite_main(machine, library, nullptr, static_cast<int>(args.size() + 1), argv.data());
        std::fflush(stdout);
        stop_ring0_access(machine, library);  // what the exit-time teardown does
    }

    if (args.size() != 1)
        check_report(args, status);
    else
        check_command(args, status, platform);
    return 0;
}
