// The "rdmsr:" and "wrmsr:" commands.
#pragma once
#include <cstdint>

// old with the field of `bits` bits at `shift` replaced by the low bits of value.
uint64_t merge_bit_field(uint64_t old, uint64_t value, uint32_t bits, uint32_t shift);

// Both take the argument after its six-character prefix and return the exit status.
int msr_read_command(const char* rest);
int msr_write_command(const char* rest);
