/*
 * Defines the processor-state record declared extern in the header.
 */
#include "driver/cpu_state.h"

// Static storage zeroes it before main.
cpu_state_t cpu_state;
