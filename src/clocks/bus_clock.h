// Intel reference (bus) clock in MHz; 0 when no rule gives one.
#pragma once
#include <cstdint>

#include "hw/hardware.h"

// The MSR whose field gives the clock of a processor with this signature, or 0 when
// the clock follows from the signature alone.
uint32_t bus_clock_source(uint32_t signature);
// The clock from the signature and the value of its source MSR.
float decode_bus_clock(uint32_t signature, uint64_t msr);
// Reads the source MSR, if any, and decodes it.
float bus_clock_mhz(const hardware& h, uint32_t signature);
