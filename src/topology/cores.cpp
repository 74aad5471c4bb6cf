#include "topology/cores.h"
// placeholder until the core counts land
uint32_t count_cores(count_kind) { return 1; }
void print_core_counts() {}
