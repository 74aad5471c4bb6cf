// The nominal or turbo speed on the cores line and the TSC-measured speed that
// opens the L2 line.
#pragma once

void print_speed_fragment();
void print_measured_speed();
