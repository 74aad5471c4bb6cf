// Cache sizes and associativity of levels 1 to 3. Four methods, chosen by vendor and by
// the leaves the processor offers:
//   - AMD and Centaur with leaf 0x80000005: the extended L1 (0x80000005) and L2/L3
//     (0x80000006) cache leaves;
//   - Intel with leaf 4: deterministic cache parameters;
//   - Intel with highest leaf 2 or 3, and every other vendor with leaf 2: the leaf 2
//     descriptor bytes;
//   - Intel without leaf 2: a fixed rule for the P5-class processors.
// The decoders take register values; probe_caches alone executes the leaves.
#include "topology/caches.h"

#include <array>
#include <cstdio>

#include "hw/hardware.h"
#include "state/cpu_state.h"
#include "state/registers.h"

namespace {

// L2/L3 associativity field of leaf 0x80000006 (AMD64 Architecture Programmer's Manual,
// CPUID Fn8000_0006, "L2/L3 cache and TLB associativity field encoding"). Reserved codes
// read 255.
// clang-format off
constexpr std::array<uint16_t, 16> associativity_ways = {{
      0,  // 0x0: disabled
      1,  // 0x1: direct mapped
      2,  // 0x2
    255,  // 0x3: reserved
      4,  // 0x4
    255,  // 0x5: reserved
      8,  // 0x6
    255,  // 0x7: reserved
     16,  // 0x8
    255,  // 0x9: reserved
     32,  // 0xA
     48,  // 0xB
     64,  // 0xC
     96,  // 0xD
    128,  // 0xE
    256,  // 0xF: fully associative
}};
// clang-format on

// A processor, or a hypervisor, that never answers a subleaf of type 0 would keep the leaf 4
// walk going for ever; a processor has a handful of caches, so the walk stops after 128
// subleaves with what it found.
constexpr uint32_t LEAF4_MAX_SUBLEAVES = 128;

uint16_t code_ways(uint32_t code) { return associativity_ways[code & 0xF]; }

// Leaf 2, read once: the low byte of EAX says how many times it must be executed, which
// the program does not support beyond the first.
void read_leaf2(const hardware& h, cache_probe& p) {
    const cpuid_regs r = cpuid(h, 2);
    p.leaf2_count = field(r.eax, 7, 0);
    decode_leaf2(r, p.levels);
}

}  // namespace

// Leaf 0x80000005 ECX/EDX: L1 data / instruction cache, size in kB in bits 31:24 and
// associativity in bits 23:16.
void decode_extended_l1(const cpuid_regs& leaf, cache_levels& c) {
    c.kb[1] = field(leaf.ecx, 31, 24) + field(leaf.edx, 31, 24);
    const uint32_t data_ways = field(leaf.ecx, 23, 16);
    const uint32_t code_ways_l1 = field(leaf.edx, 23, 16);
    c.ways[1] = static_cast<uint16_t>(data_ways > code_ways_l1 ? data_ways : code_ways_l1);
}

// Leaf 0x80000006 ECX: L2 size in kB in bits 31:16; EDX: L3 size in 512 kB units in bits
// 31:18; associativity codes in bits 15:12 of both.
void decode_extended_l2_l3(const cpuid_regs& leaf, cache_levels& c) {
    c.kb[2] = field(leaf.ecx, 31, 16);
    c.ways[2] = code_ways(field(leaf.ecx, 15, 12));
    c.kb[3] = field(leaf.edx, 31, 18) * 512;
    c.ways[3] = code_ways(field(leaf.edx, 15, 12));
}

// Leaf 4, one subleaf per cache: EAX bits 4:0 type (0: no more caches), 7:5 level; EBX
// ways, partitions and line size (each minus 1); ECX number of sets minus 1. Levels 0 and
// above 3 are skipped.
bool decode_leaf4_cache(const cpuid_regs& subleaf, cache_levels& c) {
    const cpuid_regs& r = subleaf;
    if (field(r.eax, 4, 0) == 0) return false;
    const uint32_t level = field(r.eax, 7, 5);
    if (level == 0 || level > 3) return true;
    const uint32_t ways = field(r.ebx, 31, 22) + 1;
    const uint32_t partitions = field(r.ebx, 21, 12) + 1;
    const uint32_t line_size = field(r.ebx, 11, 0) + 1;
    const uint32_t sets = r.ecx + 1;
    // The bytes are counted in 32 bits and wrap modulo 2^32 before the division, on purpose:
    // a subleaf whose figures multiply past 4 GiB gives what 32-bit arithmetic gives, as the
    // report always did (and as the sets count of ECX 0xFFFFFFFF wraps to 0).
    c.kb[level] += sets * ways * partitions * line_size / 1024;
    if (ways > c.ways[level]) c.ways[level] = static_cast<uint16_t>(ways);
    return true;
}

// Leaf 2: the 15 bytes after the low byte of EAX are descriptors, decoded in register and
// byte order; a later descriptor of a level sets its associativity anew.
void decode_leaf2(const cpuid_regs& leaf, cache_levels& c) {
    const uint32_t regs[4] = {leaf.eax, leaf.ebx, leaf.ecx, leaf.edx};
    // Bit 31 of a register (set: it holds no descriptors) is not looked at: all four are
    // decoded, as the report always did, and a marked register counts for what its bytes name.
    for (unsigned reg = 0; reg < 4; ++reg) {
        for (unsigned byte = reg == 0 ? 1 : 0; byte < 4; ++byte) {
            const auto d = static_cast<uint8_t>(field(regs[reg], 8 * byte + 7, 8 * byte));
            const cache_descriptor descriptor = decode_cache_descriptor(d);
            c.kb[descriptor.level] += descriptor.kb;
            c.ways[descriptor.level] = descriptor.ways;
        }
    }
}

// Processors without leaf 2: the P5 family. Models 4 (MMX) and 8 have split 16 kB
// 4-way caches, the others split 8 kB 2-way ones.
void decode_pentium_caches(uint32_t cpu_id, cache_levels& c) {
    // 0x500 to 0x582: the P5 family up to the Mobile Pentium MMX (Tillamook, 0x582).
    if (cpu_id < 0x500 || cpu_id > 0x582) return;
    const uint32_t model = sig_model(cpu_id);
    const bool large = model == 4 || model == 8;
    c.kb[1] = large ? 32 : 16;
    c.ways[1] = large ? 4 : 2;
}

cache_probe probe_caches(const hardware& h, vendor_code_t vendor_code, uint32_t cpu_id,
                         const leaf_levels& levels) {
    cache_probe p = {};
    cache_levels& c = p.levels;
    if ((vendor_code == VENDOR_AMD || vendor_code == VENDOR_CENTAUR) &&
        has_ext_leaf(levels, 0x80000005)) {
        decode_extended_l1(cpuid(h, 0x80000005), c);
        if (has_ext_leaf(levels, 0x80000006)) decode_extended_l2_l3(cpuid(h, 0x80000006), c);
    } else if (vendor_code == VENDOR_INTEL) {
        if (has_std_leaf(levels, 4)) {
            for (uint32_t i = 0; i < LEAF4_MAX_SUBLEAVES; ++i)
                if (!decode_leaf4_cache(cpuid(h, 4, i), c)) break;
        } else if (has_std_leaf(levels, 2)) {
            read_leaf2(h, p);
        } else {
            decode_pentium_caches(cpu_id, c);
        }
    } else if (has_std_leaf(levels, 2)) {
        read_leaf2(h, p);
    }
    return p;
}

void print_leaf2_warning(uint32_t leaf2_count) {
    if (leaf2_count > 1)
        std::printf("\nWarning: multiple cache descriptor levels (%u), not supported yet.\n",
                    leaf2_count);
}

void print_l1_fragment(uint32_t kb, uint16_t ways) {
    report_text out;
    out.text("; L1 cache = ").decimal(kb).text("kB, ").decimal(ways).text("-way\n").write();
}

void print_l2_fragment(uint32_t kb, uint16_t ways) {
    report_text out;
    out.text("L2 cache = ").decimal(kb).text("kB, ").decimal(ways).text("-way\n").write();
}

void put_l3_fragment(uint32_t kb, uint16_t ways, report_text& out) {
    out.text("L3 cache = ").decimal(kb).text("kB, ").decimal(ways).text("-way, ");
}

void print_l3_fragment(uint32_t kb, uint16_t ways) {
    report_text out;
    put_l3_fragment(kb, ways, out);
    out.write();
}
