// Fields of register and MSR values: bits, the signature fields of leaf 1 EAX, and the
// leaf 1 EDX feature bits the report sections are gated on.
#pragma once
#include <cstdint>

// Signature fields of leaf 1 EAX.
inline uint32_t sig_stepping(uint32_t s) { return s & 0xF; }
inline uint32_t sig_model(uint32_t s) { return (s >> 4) & 0xF; }
inline uint32_t sig_family(uint32_t s) { return (s >> 8) & 0xF; }
inline uint32_t sig_type(uint32_t s) { return (s >> 12) & 0x3; }
inline uint32_t sig_ext_model(uint32_t s) { return (s >> 16) & 0xF; }

// Bit n of a register or MSR value.
inline uint32_t bit(uint64_t v, unsigned n) { return static_cast<uint32_t>((v >> n) & 1); }
// Bits hi:lo of a register or MSR value.
inline uint64_t bits(uint64_t v, unsigned hi, unsigned lo) {
    const unsigned width = hi - lo + 1;
    const uint64_t mask = width >= 64 ? ~0ULL : ((1ULL << width) - 1);
    return (v >> lo) & mask;
}

// Leaf 1 EDX feature bits the report sections are gated on.
constexpr unsigned EDX_TSC = 4;
constexpr unsigned EDX_MSR = 5;
constexpr unsigned EDX_HTT = 28;
