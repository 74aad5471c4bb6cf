// Intel reference (bus) clock in MHz; 0 when no rule gives one.
#pragma once

float bus_clock_mhz();
