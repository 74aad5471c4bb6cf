// The ring-0 library's exports as C declarations, each of exactly the type the program binds
// it with (ioperm_exports.h). For the code that defines them, the Linux library
// (src/ring0/ioperm) and the tests' Windows stand-in, and for the table that links them into
// pyxite-replay (library_linked_linux.cpp). The program itself finds them by name and calls
// them through its binding only (ring0/ring0.h): none of its own files includes this one.
#pragma once
#include <cstdint>
#include <type_traits>

#include "hw/ioperm_exports.h"

extern "C" {
// 2: the process does no port I/O itself; ports go through koutp and kinp.
int32_t IOPERM_CALL detect_nt_platform(void);
// 0 when the library can reach the MSRs (Linux: the msr device of CPU 0 opens read-write),
// else one of the codes IOPERM_INIT_LAST_FAILURE .. IOPERM_INIT_FIRST_FAILURE.
int32_t IOPERM_CALL ioperm_init(void);
// Closes every device the library has opened; the mode is not looked at. Returns 0.
int32_t IOPERM_CALL ioperm_exit(int32_t mode);
// 0 when port I/O is granted (Linux: /dev/port opens read-write or the iopl system call grants
// `level`), else non-zero.
int32_t IOPERM_CALL iopl(int32_t level);
// The byte at `port` in the low 8 bits; 0 when it cannot be read or size is not 1.
int32_t IOPERM_CALL kinp(int32_t port, int32_t size);
// Writes the low byte of `value` to `port`: 0 on success, non-zero on failure or size not 1.
int32_t IOPERM_CALL koutp(int32_t port, int32_t value, int32_t size);
// The MSR `index` of the CPU the calling thread runs on. Where the library tells failures
// (IOPERM_TELLS_MSR_FAILURES): with errno 0; 0 when it cannot be read, with errno telling why
// (EIO: the processor has no such register, or a short read). The Linux library's MSR calls
// hold an exclusive flock on the CPU's msr device while it stays open.
uint64_t IOPERM_CALL rdmsr(uint32_t index);
// Writes the MSR `index` of the CPU the calling thread runs on: 0 on success; where the
// library tells failures, else non-zero with errno telling why (EIO for a short write).
int32_t IOPERM_CALL wrmsr(uint32_t index, uint64_t value);
// Kept for the binding only: the program never calls them. Ours do nothing and return -1.
int32_t IOPERM_CALL ioperm_extract_driver(void);
int32_t IOPERM_CALL ioperm_install_driver(void);
int32_t IOPERM_CALL ioperm_uninstall_driver(void);
int32_t IOPERM_CALL ioperm(void);
int32_t IOPERM_CALL mmapio(void);
int32_t IOPERM_CALL munmapio(void);
}

static_assert(std::is_same_v<decltype(&detect_nt_platform), detect_nt_platform_fn>);
static_assert(std::is_same_v<decltype(&ioperm_init), ioperm_init_fn>);
static_assert(std::is_same_v<decltype(&ioperm_exit), ioperm_exit_fn>);
static_assert(std::is_same_v<decltype(&iopl), iopl_fn>);
static_assert(std::is_same_v<decltype(&kinp), kinp_fn>);
static_assert(std::is_same_v<decltype(&koutp), koutp_fn>);
static_assert(std::is_same_v<decltype(&rdmsr), rdmsr_fn>);
static_assert(std::is_same_v<decltype(&wrmsr), wrmsr_fn>);
static_assert(std::is_same_v<decltype(&ioperm_extract_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm_install_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm_uninstall_driver), unused_export_fn>);
static_assert(std::is_same_v<decltype(&ioperm), unused_export_fn>);
static_assert(std::is_same_v<decltype(&mmapio), unused_export_fn>);
static_assert(std::is_same_v<decltype(&munmapio), unused_export_fn>);
