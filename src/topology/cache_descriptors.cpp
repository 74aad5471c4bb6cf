// Leaf 2 cache descriptors: the one-byte codes that name a level-1, level-2 or level-3
// cache, with its size and associativity. Every other byte (null, TLB, prefetch and
// unknown descriptors) names no cache. Kinds and line sizes in the comments follow the
// descriptor encoding table of CPUID leaf 2 in the Intel SDM, Vol. 2A.
#include <algorithm>
#include <array>

#include "topology/caches.h"

namespace {

struct descriptor_row {
    uint8_t descriptor;
    uint8_t level;
    uint32_t kb;
    uint16_t ways;
};

// Sorted by descriptor for bisection.
// clang-format off
constexpr std::array<descriptor_row, 69> descriptor_table = {{
    {0x06, 1,     8,  4},  // instruction, 32-byte lines
    {0x08, 1,    16,  4},  // instruction, 32-byte lines
    {0x09, 1,    32,  4},  // instruction, 64-byte lines
    {0x0A, 1,     8,  2},  // data, 32-byte lines
    {0x0C, 1,    16,  4},  // data, 32-byte lines
    {0x0D, 1,    16,  4},  // data, 64-byte lines
    {0x0E, 1,    24,  6},  // data, 64-byte lines
    {0x21, 2,   256,  8},  // unified, 64-byte lines
    {0x22, 3,   512,  4},  // unified, 64-byte lines, 2 lines per sector
    {0x23, 3,  1024,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x25, 3,  2048,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x29, 3,  4096,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x2C, 1,    32,  8},  // data, 64-byte lines
    {0x30, 1,    32,  8},  // instruction, 64-byte lines
    {0x31, 1,    32,  8},  // kept from older descriptor lists
    {0x39, 2,   128,  4},  // unified, 64-byte lines, sectored
    {0x3A, 2,   192,  6},  // unified, 64-byte lines, sectored
    {0x3B, 2,   128,  2},  // unified, 64-byte lines, sectored
    {0x3C, 2,   256,  4},  // unified, 64-byte lines, sectored
    {0x3D, 2,   384,  6},  // unified, 64-byte lines, sectored
    {0x3E, 2,   512,  4},  // unified, 64-byte lines, sectored
    {0x41, 2,   128,  4},  // unified, 32-byte lines
    {0x42, 2,   256,  4},  // unified, 32-byte lines
    {0x43, 2,   512,  4},  // unified, 32-byte lines
    {0x44, 2,  1024,  4},  // unified, 32-byte lines
    {0x45, 2,  2048,  4},  // unified, 32-byte lines
    {0x46, 3,  4096,  4},  // unified, 64-byte lines
    {0x47, 3,  8192,  8},  // unified, 64-byte lines
    {0x48, 2,  3072, 12},  // unified, 64-byte lines
    {0x49, 3,  4096, 16},  // unified, 64-byte lines (level 2 except on family F model 6)
    {0x4A, 3,  6144, 12},  // unified, 64-byte lines
    {0x4B, 3,  8192, 16},  // unified, 64-byte lines
    {0x4C, 3, 12288, 12},  // unified, 64-byte lines
    {0x4D, 3, 16384, 16},  // unified, 64-byte lines
    {0x4E, 2,  6144, 24},  // unified, 64-byte lines
    {0x60, 1,    16,  8},  // data, 64-byte lines
    {0x66, 1,     8,  4},  // data, 64-byte lines
    {0x67, 1,    16,  4},  // data, 64-byte lines
    {0x68, 1,    32,  4},  // data, 64-byte lines
    {0x76, 2,  1024,  4},  // unified, 64-byte lines (later an instruction-TLB code)
    {0x78, 2,  1024,  4},  // unified, 64-byte lines
    {0x79, 2,   128,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x7A, 2,   256,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x7B, 2,   512,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x7C, 2,  1024,  8},  // unified, 64-byte lines, 2 lines per sector
    {0x7D, 2,  2048,  8},  // unified, 64-byte lines
    {0x7F, 2,   512,  2},  // unified, 64-byte lines
    {0x81, 2,   128,  8},  // unified, 32-byte lines
    {0x82, 2,   256,  8},  // unified, 32-byte lines
    {0x83, 2,   512,  8},  // unified, 32-byte lines
    {0x84, 2,  1024,  8},  // unified, 32-byte lines
    {0x85, 2,  2048,  8},  // unified, 32-byte lines
    {0x86, 2,   512,  4},  // unified, 64-byte lines
    {0x87, 2,  1024,  8},  // unified, 64-byte lines
    {0xD0, 3,   512,  4},  // unified, 64-byte lines
    {0xD1, 3,  1024,  4},  // unified, 64-byte lines
    {0xD2, 3,  2048,  4},  // unified, 64-byte lines
    {0xD6, 3,  1024,  8},  // unified, 64-byte lines
    {0xD7, 3,  2048,  8},  // unified, 64-byte lines
    {0xD8, 3,  4096,  8},  // unified, 64-byte lines
    {0xDC, 3,  1536, 12},  // unified, 64-byte lines
    {0xDD, 3,  3072, 12},  // unified, 64-byte lines
    {0xDE, 3,  6144, 12},  // unified, 64-byte lines
    {0xE2, 3,  2048, 16},  // unified, 64-byte lines
    {0xE3, 3,  4096, 16},  // unified, 64-byte lines
    {0xE4, 3,  8192, 16},  // unified, 64-byte lines
    {0xEA, 3, 12288, 24},  // unified, 64-byte lines
    {0xEB, 3, 18432, 24},  // unified, 64-byte lines
    {0xEC, 3, 24576, 24},  // unified, 64-byte lines
}};
// clang-format on

constexpr bool strictly_ascending() {
    for (std::size_t i = 1; i < descriptor_table.size(); ++i)
        if (descriptor_table[i - 1].descriptor >= descriptor_table[i].descriptor) return false;
    return true;
}
static_assert(strictly_ascending(), "descriptor table must be sorted, without duplicates");

}  // namespace

cache_descriptor decode_cache_descriptor(uint8_t descriptor) {
    const auto row =
        std::lower_bound(descriptor_table.begin(), descriptor_table.end(), descriptor,
                         [](const descriptor_row& r, uint8_t d) { return r.descriptor < d; });
    if (row == descriptor_table.end() || row->descriptor != descriptor) return {0, 0, 0};
    return {row->level, row->kb, row->ways};
}
