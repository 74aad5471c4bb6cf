// Digital thermal sensor line: Tjmax and each core's junction temperature.
#pragma once
#include <cstdint>

uint32_t read_thermal_margin();
int print_thermal_report(int32_t core_total);
