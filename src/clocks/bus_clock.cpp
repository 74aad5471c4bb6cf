#include "clocks/bus_clock.h"
// placeholder
float bus_clock_mhz() { return 0; }
