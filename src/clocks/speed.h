// The nominal or turbo speed on the cores line and the TSC-measured speed that
// opens the L2 line.
#pragma once
#include <cstdint>

// Counts time-stamp-counter cycles over one 500 ms sleep and divides them by the
// microseconds that really passed: the counter's rate in MHz.
double measure_tsc_mhz();
// Whether the ratio times bus clock of this processor is its turbo speed (Nehalem
// and later) rather than its nominal one.
bool speed_is_turbo(uint32_t cpu_id);

void print_speed_fragment();
void print_measured_speed();
