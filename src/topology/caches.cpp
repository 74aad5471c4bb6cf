#include "topology/caches.h"
// placeholder until the cache probe lands
cache_descriptor decode_cache_descriptor(uint8_t) { return {0, 0, 0}; }
void probe_caches() {}
void print_l1_fragment() {}
void print_l2_fragment() {}
void print_l3_fragment() {}
