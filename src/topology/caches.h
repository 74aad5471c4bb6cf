// Cache sizes and associativity of levels 1 to 3, and the report's cache fragments.
#pragma once
#include <cstdint>

struct cache_descriptor {
    uint8_t level;  // 0 when the byte names no level-1 to level-3 cache
    uint32_t kb;
    uint16_t ways;
};

cache_descriptor decode_cache_descriptor(uint8_t descriptor);
void probe_caches();
void print_l1_fragment();
void print_l2_fragment();
void print_l3_fragment();
