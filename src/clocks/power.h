// Intel power-management line: SpeedStep, voltage, multipliers and turbo limits.
#pragma once
#include <cstdint>

void print_power_report(int32_t core_total);
