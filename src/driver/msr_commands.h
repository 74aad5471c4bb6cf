// The "rdmsr:" and "wrmsr:" commands.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
#include "state/exit_codes.h"

// How the start left the process before the command.
enum start_pin : uint8_t {
    START_NOT_PINNED,  // the platform is never pinned (platform code 0)
    START_ON_CPU0,     // pinned to CPU 0
    START_PIN_FAILED,  // the pin to CPU 0 failed: CPU 0 is outside the process's cpuset
};

// What "wrmsr:" says after its prefix, "INDEX:VALUE[:BITS[:SHIFT]]".
struct wrmsr_args {
    bool whole;      // it parses whole: after VALUE white space, or a whole :BITS[:SHIFT]
    bool has_value;  // INDEX and VALUE converted, whether or not the rest parses
    uint32_t index;
    uint64_t value;
    uint32_t field_values;  // how many of BITS and SHIFT were given: 0, 1 or 2
    uint32_t bits;          // 0 when not given
    uint32_t shift;         // 0 when not given
    const char* tail;       // what follows VALUE (within the text parsed)
};

// The fields of a "wrmsr:" argument, without its six-character prefix. Reads nothing else.
wrmsr_args parse_wrmsr(const char* text);

// old with the field of `bits` bits at `shift` replaced by the low bits of value.
uint64_t merge_bit_field(uint64_t old, uint64_t value, uint32_t bits, uint32_t shift);

// Both take the argument after its six-character prefix and return the exit status.
int msr_read_command(const hardware& h, const char* rest, start_pin pin);
int msr_write_command(const hardware& h, const char* rest, start_pin pin);
