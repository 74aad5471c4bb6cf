// The Linux ring-0 access library, libioperm.so: its exports (declared once for every
// library, hw/ioperm_library.h), and the two internal functions its unit tests use. Only the
// exports are visible outside the library.
#pragma once
#include <cstdint>

#include "hw/ioperm_library.h"

// The ioperm_init code for the errno of a failed open of the MSR device.
int32_t ioperm_init_code(int open_errno);

// Prefix of the device paths "/dev/cpu/N/msr" and "/dev/port"; "" (the real /dev) by default.
// Closes every open device first, so nothing opened under the previous prefix stays in use.
void ioperm_set_device_root(const char* root);
