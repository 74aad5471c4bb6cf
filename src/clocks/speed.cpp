#include "clocks/speed.h"
// placeholder
void print_speed_fragment() {}
void print_measured_speed() {}
