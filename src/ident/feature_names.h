// CPUID feature bits by the names Linux shows in /proc/cpuinfo, for the feature leaves: leaf 1
// ECX and EDX, leaf 6 EAX and ECX, leaf 7 sub-leaf 0 EBX, ECX and EDX and sub-leaf 1 (all four),
// leaf 0xD sub-leaf 1 EAX, leaf 0x14 sub-leaf 0 EBX and ECX, 0x80000001 ECX and EDX,
// 0x80000007 EBX and EDX, 0x80000008 EBX and 0x80000021 EAX. The other registers of those
// leaves hold counts and sizes (leaf 7 sub-leaf 0 EAX is the highest sub-leaf), not features.
// A bit Linux does not show is named by its place: `0x7.0:ebx[6]`.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum class cpuid_reg : uint8_t { EAX, EBX, ECX, EDX };

// One register of a leaf and sub-leaf.
struct feature_register {
    uint32_t leaf;
    uint32_t subleaf;
    cpuid_reg reg;
};

// The feature registers in ascending order of leaf, sub-leaf and register: the order in which
// every list of features is given.
constexpr size_t FEATURE_REGISTER_COUNT = 20;
extern const std::array<feature_register, FEATURE_REGISTER_COUNT> feature_registers;

// The feature registers by leaf, sub-leaf and register, as indices into feature_registers.
enum feature_word : uint8_t {
    WORD_1_ECX,
    WORD_1_EDX,
    WORD_6_EAX,
    WORD_6_ECX,
    WORD_7_EBX,
    WORD_7_ECX,
    WORD_7_EDX,
    WORD_7_1_EAX,
    WORD_7_1_EBX,
    WORD_7_1_ECX,
    WORD_7_1_EDX,
    WORD_D_1_EAX,
    WORD_14_EBX,
    WORD_14_ECX,
    WORD_80000001_ECX,
    WORD_80000001_EDX,
    WORD_80000007_EBX,
    WORD_80000007_EDX,
    WORD_80000008_EBX,
    WORD_80000021_EAX,
};

// One bit of a feature register: the register's index in feature_registers and the bit.
struct feature_bit {
    uint8_t word;
    uint8_t bit;
};

// One row of the name table.
// The name is held in the row, not pointed to: a table of pointers is one relocation per row
// at every start of the program.
struct named_feature {
    uint8_t word;  // index in feature_registers
    uint8_t bit;
    char name[20];
};

// Every bit Linux names, in ascending order of register and bit.
extern const named_feature* const feature_names_begin;
extern const named_feature* const feature_names_end;

// The index of a register in feature_registers; -1 for a register that is not one of them.
int feature_register_index(uint32_t leaf, uint32_t subleaf, cpuid_reg reg);

// The name Linux shows for a bit; null where it shows none.
const char* linux_feature_name(feature_bit b);
// Linux's name, or the bit's place as `0x7.0:ebx[6]` (leaf and sub-leaf in lower-case
// hexadecimal, the bit in decimal).
std::string feature_name(feature_bit b);
