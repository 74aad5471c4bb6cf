#include "clocks/power.h"
// placeholder
void print_power_report(int32_t) {}
