#include "clocks/core_ratio.h"
// placeholder
float core_ratio(uint32_t) { return 1; }
