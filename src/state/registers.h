// Fields of register and MSR values: bits, the signature fields of leaf 1 EAX, and the
// leaf 1 feature bits the report sections are gated on.
#pragma once
#include <cstdint>

// Signature fields of leaf 1 EAX.
inline uint32_t sig_stepping(uint32_t s) { return s & 0xF; }
inline uint32_t sig_model(uint32_t s) { return (s >> 4) & 0xF; }
inline uint32_t sig_family(uint32_t s) { return (s >> 8) & 0xF; }
inline uint32_t sig_type(uint32_t s) { return (s >> 12) & 0x3; }
inline uint32_t sig_ext_model(uint32_t s) { return (s >> 16) & 0xF; }
// The short signature: family, model and stepping as three hexadecimal digits (0x6E8).
inline uint32_t sig_short(uint32_t s) { return s & 0xFFF; }

// Family 6 processors by extended model and model, as the clock, thermal and power rules
// tell them apart (vendor checks are the caller's).
// Core (Yonah) and Core 2 at 65 nm (Merom): extended model 0, model 0xE or 0xF.
inline bool sig_is_core_65nm(uint32_t s) {
    return sig_family(s) == 6 && sig_ext_model(s) == 0 &&
           (sig_model(s) == 0xE || sig_model(s) == 0xF);
}
// Core 2 at 45 nm (Penryn): extended model 1, model 7.
inline bool sig_is_penryn(uint32_t s) {
    return sig_family(s) == 6 && sig_ext_model(s) == 1 && sig_model(s) == 7;
}
// Atom (Bonnell): extended model 1, model 0xC.
inline bool sig_is_atom(uint32_t s) {
    return sig_family(s) == 6 && sig_ext_model(s) == 1 && sig_model(s) == 0xC;
}
// Nehalem: extended model 1, model 0xA, 0xE or 0xF.
inline bool sig_is_nehalem(uint32_t s) {
    const uint32_t model = sig_model(s);
    return sig_family(s) == 6 && sig_ext_model(s) == 1 &&
           (model == 0xA || model == 0xE || model == 0xF);
}

// Bit n of a register or MSR value.
inline uint32_t bit(uint64_t v, unsigned n) { return static_cast<uint32_t>((v >> n) & 1); }
// Bits hi:lo of a register or MSR value.
inline uint64_t bits(uint64_t v, unsigned hi, unsigned lo) {
    const unsigned width = hi - lo + 1;
    const uint64_t mask = width >= 64 ? ~0ULL : ((1ULL << width) - 1);
    return (v >> lo) & mask;
}
// Bits hi:lo of a 32-bit CPUID register.
inline uint32_t field(uint32_t v, unsigned hi, unsigned lo) {
    return static_cast<uint32_t>(bits(v, hi, lo));
}

// Leaf 1 EDX and ECX feature bits the report sections are gated on.
constexpr unsigned EDX_TSC = 4;
constexpr unsigned EDX_MSR = 5;
constexpr unsigned EDX_HTT = 28;
constexpr unsigned ECX_AVX = 28;
