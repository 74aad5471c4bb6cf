// The exports of the ring-0 access library, as the program binds them by name, and the codes
// of its start. The library itself (Linux: libioperm.so) implements them with C linkage, as
// hw/ioperm_library.h declares them.
#pragma once
#include <cstdint>

// 32-bit Windows: ioperm.dll's exports are __cdecl, the C compilers' default, exported
// under their plain names (a __stdcall export would be "rdmsr@4" unless the library's
// linker undecorated it). x86-64 has one calling convention, which __cdecl names there.
#if defined(_WIN32)
#define IOPERM_CALL __cdecl
#else
#define IOPERM_CALL
#endif

extern "C" {
typedef int32_t(IOPERM_CALL* detect_nt_platform_fn)(void);
typedef int32_t(IOPERM_CALL* ioperm_init_fn)(void);
typedef int32_t(IOPERM_CALL* ioperm_exit_fn)(int32_t mode);
typedef int32_t(IOPERM_CALL* iopl_fn)(int32_t level);
typedef uint64_t(IOPERM_CALL* rdmsr_fn)(uint32_t index);
typedef int32_t(IOPERM_CALL* wrmsr_fn)(uint32_t index, uint64_t value);
typedef int32_t(IOPERM_CALL* koutp_fn)(int32_t port, int32_t value, int32_t size);
typedef int32_t(IOPERM_CALL* kinp_fn)(int32_t port, int32_t size);
// The six exports the program binds but never calls.
typedef int32_t(IOPERM_CALL* unused_export_fn)(void);
}

// ioperm_init fails with -1 .. -11, each with the message the program prints for it; the Linux
// library returns two of them, named here by their message.
constexpr int32_t IOPERM_INIT_FIRST_FAILURE = -1;
constexpr int32_t IOPERM_INIT_LAST_FAILURE = -11;
constexpr int32_t IOPERM_INIT_ACCESS_DENIED = -3;  // "IOPERM service access denied ..."
constexpr int32_t IOPERM_INIT_NO_DEVICE = -9;      // "cannot open IOPERM device driver object."

// Export names in binding order; the binding code of a missing name is -(position + 2).
constexpr int IOPERM_EXPORT_COUNT = 14;
constexpr const char* ioperm_export_names[IOPERM_EXPORT_COUNT] = {
    "detect_nt_platform", "ioperm_init", "ioperm_exit", "ioperm_extract_driver",
    "ioperm_install_driver", "ioperm_uninstall_driver", "ioperm", "iopl",
    "kinp", "koutp", "rdmsr", "wrmsr", "mmapio", "munmapio",
};

// Whether the library tells a failed MSR access: our Linux library sets errno after rdmsr (0
// on success) and returns non-zero from a failed wrmsr. A user's ioperm.dll tells neither.
#if defined(_WIN32)
constexpr const char* IOPERM_LIBRARY_FILE = "ioperm.dll";
constexpr bool IOPERM_TELLS_MSR_FAILURES = false;
#else
constexpr const char* IOPERM_LIBRARY_FILE = "libioperm.so";
constexpr bool IOPERM_TELLS_MSR_FAILURES = true;
#endif
