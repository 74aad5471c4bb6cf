// The nominal or turbo speed on the cores line and the TSC-measured speed that
// opens the L2 line.
#pragma once

// Counts time-stamp-counter cycles over one 500 ms sleep and divides them by the
// microseconds that really passed: the counter's rate in MHz.
double measure_tsc_mhz();

void print_speed_fragment();
void print_measured_speed();
