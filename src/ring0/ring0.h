// Binding to the ring-0 access library: load, start, teardown, pinning and the
// Cyrix configuration-register protocol. All MSR access goes through here.
#pragma once
#include <cstdint>

#include "hw/ioperm_exports.h"
#include "state/cpu_state.h"

struct ring0_library_t {
    void* module;
    detect_nt_platform_fn detect_nt_platform;
    ioperm_init_fn ioperm_init;
    ioperm_exit_fn ioperm_exit;
    unused_export_fn ioperm_extract_driver;
    unused_export_fn ioperm_install_driver;
    unused_export_fn ioperm_uninstall_driver;
    unused_export_fn ioperm;
    iopl_fn iopl;
    kinp_fn kinp;
    koutp_fn koutp;
    rdmsr_fn rdmsr;
    wrmsr_fn wrmsr;
    unused_export_fn mmapio;
    unused_export_fn munmapio;
};

extern ring0_library_t ring0_library;

// The binding is the process's, as the exit-time teardown must find it: nothing bound, as
// at the start of the process. Forgets a loaded library without closing it.
void reset_ring0_binding();
// 0 when loaded and all 14 exports found; BIND_LOAD_FAILED, or BIND_MISSING_EXPORT less the
// position of the first export not found (ring0/start_codes.h).
int bind_ring0_library();
// 0 on success, with msr_access set; otherwise prints why and returns the failed stage.
// Keeps the low byte of the platform code in platform_kind either way, once the library
// is bound.
int start_ring0_access(cpu_state_t& s);
void stop_ring0_access();
// 1 when pinned; 0 or -1 when not (the seam's pin_to_cpu says which is which).
int pin_to_cpu(int32_t cpu);
// The logical CPU the process runs on now; -1 where the system cannot tell.
int32_t current_cpu();
// platform_kind 0 or 1: the process's own port instructions; above: the library's.
uint8_t read_cyrix_config(uint8_t platform_kind, uint8_t reg);

// Calls of the bound library.
inline uint64_t rdmsr(uint32_t index) { return ring0_library.rdmsr(index); }
inline void wrmsr(uint32_t index, uint64_t value) { ring0_library.wrmsr(index, value); }
inline int32_t detect_nt_platform() { return ring0_library.detect_nt_platform(); }

// The MSR commands' calls, which look at what the library tells of a failure (where it tells
// one, IOPERM_TELLS_MSR_FAILURES): 0 on success, else the cause as an errno value. `value` is
// what rdmsr returned, whether it failed or not.
int checked_rdmsr(uint32_t index, uint64_t& value);
int checked_wrmsr(uint32_t index, uint64_t value);
