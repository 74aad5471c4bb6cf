// The Linux ring-0 access library, libioperm.so: its exports as C declarations, and the two
// internal functions its unit tests use. Only the exports are visible outside the library.
#pragma once
#include <cstdint>

extern "C" {
// 2: the process does no port I/O itself; ports go through koutp and kinp.
int32_t detect_nt_platform(void);
// 0 when the MSR device of CPU 0 opens read-write, else a failure code (see below).
int32_t ioperm_init(void);
// Closes every device the library has opened; the mode is not looked at. Returns 0.
int32_t ioperm_exit(int32_t mode);
// 0 when /dev/port opens read-write or the iopl system call grants `level`, else non-zero.
int32_t iopl(int32_t level);
// The byte at `port` in the low 8 bits; 0 when it cannot be read or size is not 1.
int32_t kinp(int32_t port, int32_t size);
// Writes the low byte of `value` to `port`: 0 on success, non-zero on failure or size not 1.
int32_t koutp(int32_t port, int32_t value, int32_t size);
// The MSR `index` of the CPU the calling thread runs on, with errno 0; 0 when it cannot be
// read, with errno telling why (EIO: the processor has no such register, or a short read).
// Both MSR calls hold an exclusive flock on the CPU's msr device while it stays open.
uint64_t rdmsr(uint32_t index);
// Writes the MSR `index` of the CPU the calling thread runs on: 0 on success, else non-zero
// with errno telling why (EIO for a short write).
int32_t wrmsr(uint32_t index, uint64_t value);
// Kept for the binding only; each does nothing and returns -1.
int32_t ioperm_extract_driver(void);
int32_t ioperm_install_driver(void);
int32_t ioperm_uninstall_driver(void);
int32_t ioperm(void);
int32_t mmapio(void);
int32_t munmapio(void);
}

// ioperm_init codes, named by the message the program prints for them.
constexpr int32_t IOPERM_INIT_ACCESS_DENIED = -3;  // "IOPERM service access denied ..."
constexpr int32_t IOPERM_INIT_NO_DEVICE = -9;      // "cannot open IOPERM device driver object."

// The ioperm_init code for the errno of a failed open of the MSR device.
int32_t ioperm_init_code(int open_errno);

// Prefix of the device paths "/dev/cpu/N/msr" and "/dev/port"; "" (the real /dev) by default.
// Closes every open device first, so nothing opened under the previous prefix stays in use.
void ioperm_set_device_root(const char* root);
