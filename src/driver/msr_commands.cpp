// MSR commands. The numbers are scanned like the formatted-input conversions
// "%lX:%I64X:%lu:%lu" (leading white space skipped, optional 0x, stop at the first
// character that does not fit) except that a sign, a bare 0x and a number too wide
// for its field convert nothing.
//
// A write changes hardware, so its argument must parse whole: after VALUE only white space,
// or a whole ":BITS" or ":BITS:SHIFT" followed by white space at most. Anything else is
// refused like a missing VALUE, before any register is read. Where the library tells a
// failed access, a command whose read or write failed ends with EXIT_MSR_FAILED and one line
// on standard error per failed call; a bit-field write whose read failed writes nothing.
#include "driver/msr_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/output_check.h"
#include "ring0/ring0.h"
#include "state/escaped_text.h"
#include "state/hex_digit.h"

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_hex_digit(char c) { return digit_value(c) < 16; }

// Hexadecimal number of at most `width` bits; advances p only when one is converted.
bool scan_hex(const char*& p, unsigned width, uint64_t& out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    if (!is_hex_digit(*s)) return false;
    const uint64_t limit = width >= 64 ? ~0ULL : (1ULL << width) - 1;
    uint64_t v = 0;
    for (; is_hex_digit(*s); ++s) {
        if (v > (limit >> 4)) return false;
        v = v << 4 | digit_value(*s);
    }
    p = s;
    out = v;
    return true;
}

// Unsigned 32-bit decimal number; advances p only when one is converted.
bool scan_decimal(const char*& p, uint32_t& out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    if (*s < '0' || *s > '9') return false;
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > 0xFFFFFFFFULL) return false;
    }
    p = s;
    out = static_cast<uint32_t>(v);
    return true;
}

bool scan_colon(const char*& p) {
    if (*p != ':') return false;
    ++p;
    return true;
}

bool only_space(const char* p) {
    while (is_space(*p)) ++p;
    return *p == '\0';
}

// The number of values after VALUE in a tail that parses whole (0, 1 for BITS, 2 for BITS
// and SHIFT, which it stores), or -1 when the tail is anything else.
int scan_bit_field(const char* p, uint32_t& bits, uint32_t& shift) {
    if (only_space(p)) return 0;
    if (!scan_colon(p) || !scan_decimal(p, bits)) return -1;
    if (only_space(p)) return 1;
    if (!scan_colon(p) || !scan_decimal(p, shift)) return -1;
    return only_space(p) ? 2 : -1;
}

void print_msr(uint32_t index, uint64_t value) {
    std::printf("\nMSR [%08Xh] = %016llXh\n", index, static_cast<unsigned long long>(value));
}

// Where a command's accesses go: the CPU the process is pinned to, or the one it ran on when
// the command began (-1 where the system cannot tell).
struct command_cpu {
    int32_t cpu;
    bool pinned;
};

// " on CPU N", or " on this CPU" where the system cannot tell which.
std::string on_cpu(int32_t cpu) {
    return cpu < 0 ? std::string(" on this CPU") : " on CPU " + std::to_string(cpu);
}

// Where the command runs. When CPU 0 was outside the process's cpuset at the start, the
// process is pinned to the CPU it is on, so that the read, the write and the read-back of
// one command reach one CPU; where the system cannot tell that CPU (Windows before Vista),
// the command runs unpinned, as it always did there.
command_cpu place_command(const hardware& h, start_pin pin) {
    if (pin == START_ON_CPU0) return {0, true};
    const int32_t cpu = current_cpu(h);
    if (pin == START_NOT_PINNED || cpu < 0) return {cpu, false};
    return {cpu, pin_to_cpu(h, cpu) > 0};
}

// Whether the command runs elsewhere than on CPU 0 because CPU 0 is outside the cpuset.
bool moved_off_cpu0(start_pin pin, const command_cpu& where) {
    return pin == START_PIN_FAILED && where.cpu >= 0;
}

// The note of a command moved off CPU 0, with what was done there: "read" or "written".
void note_moved(uint32_t index, const command_cpu& where, const char* done) {
    if (where.pinned)
        std::fprintf(stderr,
                     "%s: CPU 0 is outside this process's cpuset; MSR 0x%X was %s on CPU %d\n",
                     program_name(), index, done, where.cpu);
    else
        std::fprintf(stderr,
                     "%s: CPU 0 is outside this process's cpuset and the process cannot be "
                     "pinned to CPU %d either; MSR 0x%X was %s unpinned\n",
                     program_name(), where.cpu, index, done);
}

void note_failed(const char* what, uint32_t index, const command_cpu& where, int cause,
                 const char* after) {
    std::fprintf(stderr, "%s: %s MSR 0x%X%s: %s%s\n", program_name(), what, index,
                 on_cpu(where.cpu).c_str(), std::strerror(cause), after);
}

// "1 bit", "8 bits".
std::string bit_count(uint32_t n) { return std::to_string(n) + (n == 1 ? " bit" : " bits"); }

// Before a bit-field write whose BITS and SHIFT do not name the field as written (BITS 0 or
// 64 and up, SHIFT 64 and up, a field that reaches past bit 63), the note of the bits that
// change, as merge_bit_field computes them.
void note_bit_field(const wrmsr_args& w, const command_cpu& where) {
    const uint32_t width = w.bits % 64 == 0 ? 64 : w.bits % 64;
    const uint32_t low = w.shift % 64;
    const uint32_t high = low + width > 64 ? 63 : low + width - 1;
    std::string why;
    if (w.bits == 0 || w.bits > 64)
        why = "BITS " + std::to_string(w.bits) + " means " + bit_count(width);
    if (w.shift >= 64)
        why += (why.empty() ? "" : "; ") + std::string("SHIFT ") + std::to_string(w.shift) +
               " means " + std::to_string(low);
    // A field of 64 bits reaches past bit 63 from any SHIFT but 0: where BITS said it was 64
    // bits, the bits that change say the rest.
    const bool sixty_four_said = w.bits != 64 && width == 64;
    if (low + width > 64 && !sixty_four_said)
        why += (why.empty() ? "" : "; ") + std::to_string(low + width - 64) + " of the " +
               bit_count(width) + " are past bit 63";
    if (why.empty()) return;
    const std::string bits =
        low == high ? "bit " + std::to_string(low) + " of MSR"
                    : "bits " + std::to_string(low) + " to " + std::to_string(high) + " of MSR";
    std::fprintf(stderr, "%s: wrmsr: %s: %s 0x%X%s %s\n", program_name(), why.c_str(), bits.c_str(),
                 w.index, on_cpu(where.cpu).c_str(), low == high ? "changes" : "change");
}

}  // namespace

uint64_t merge_bit_field(uint64_t old, uint64_t value, uint32_t width, uint32_t position) {
    const uint64_t mask = ~0ULL >> ((64U - width) % 64U);
    const uint32_t s = position % 64U;
    return (old & ~(mask << s)) | ((value & mask) << s);
}

wrmsr_args parse_wrmsr(const char* text) {
    wrmsr_args w{};
    const char* p = text;
    uint64_t index = 0;
    w.has_value = scan_hex(p, 32, index) && scan_colon(p) && scan_hex(p, 64, w.value);
    w.index = static_cast<uint32_t>(index);
    w.tail = p;
    const int field = w.has_value ? scan_bit_field(p, w.bits, w.shift) : -1;
    w.whole = field >= 0;
    w.field_values = field > 0 ? static_cast<uint32_t>(field) : 0;
    if (w.field_values < 2) w.shift = 0;
    if (w.field_values < 1) w.bits = 0;
    return w;
}

int msr_read_command(const hardware& h, const char* rest, start_pin pin) {
    uint64_t scanned = 0;
    if (!scan_hex(rest, 32, scanned)) {
        std::printf("ERROR: too few arguments for rdmsr\n");
        return EXIT_TOO_FEW_ARGUMENTS;
    }
    const auto index = static_cast<uint32_t>(scanned);
    const command_cpu where = place_command(h, pin);
    if (moved_off_cpu0(pin, where)) note_moved(index, where, "read");
    uint64_t value = 0;
    const int cause = checked_rdmsr(h, index, value);
    print_msr(index, value);
    if (cause == 0) return EXIT_DONE;
    note_failed("cannot read", index, where, cause, "");
    return EXIT_MSR_FAILED;
}

int msr_write_command(const hardware& h, const char* rest, start_pin pin) {
    const wrmsr_args w = parse_wrmsr(rest);
    if (!w.whole) {
        std::printf("ERROR: too few arguments for wrmsr\n");
        if (w.has_value)
            std::fprintf(stderr,
                         "%s: wrmsr: '%s' after the value is not :BITS[:SHIFT]; nothing was "
                         "written\n",
                         program_name(), escaped_text(w.tail).c_str());
        return EXIT_TOO_FEW_ARGUMENTS;
    }
    const command_cpu where = place_command(h, pin);
    if (moved_off_cpu0(pin, where)) {
        if (!where.pinned) {
            std::fprintf(stderr,
                         "%s: CPU 0 is outside this process's cpuset and the process cannot be "
                         "pinned to CPU %d either; nothing was written\n",
                         program_name(), where.cpu);
            return EXIT_MSR_FAILED;
        }
        note_moved(w.index, where, "written");
    }
    uint64_t value = w.value;
    if (w.field_values > 0) {
        uint64_t old = 0;
        const int cause = checked_rdmsr(h, w.index, old);
        if (cause != 0) {
            // The merged value cannot be computed: writing the field over anything else
            // would change the bits the user did not name.
            note_failed("cannot read", w.index, where, cause, "; nothing was written");
            return EXIT_MSR_FAILED;
        }
        value = merge_bit_field(old, w.value, w.bits, w.shift);
        note_bit_field(w, where);
    }
    print_msr(w.index, value);
    int status = EXIT_DONE;
    const int write_cause = checked_wrmsr(h, w.index, value);
    if (write_cause != 0) {
        note_failed("cannot write", w.index, where, write_cause, "");
        status = EXIT_MSR_FAILED;
    }
    std::printf("verify:");
    uint64_t read_back = 0;
    const int verify_cause = checked_rdmsr(h, w.index, read_back);
    print_msr(w.index, read_back);
    if (verify_cause != 0) {
        note_failed("verify: cannot read", w.index, where, verify_cause, "");
        status = EXIT_MSR_FAILED;
    }
    return status;
}
