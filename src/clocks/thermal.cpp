#include "clocks/thermal.h"
// placeholder
uint32_t read_thermal_margin() { return 0; }
int print_thermal_report(int32_t) { return 0; }
