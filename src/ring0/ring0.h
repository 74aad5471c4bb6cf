// Binding to the ring-0 access library: load, start, teardown, pinning and the
// Cyrix configuration-register protocol. All MSR access goes through here.
#pragma once
#include <cstdint>

#include "hw/hardware.h"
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

// Loads the library through machine m and binds its exports into lib: 0 when loaded and all
// 14 exports found; BIND_LOAD_FAILED, or BIND_MISSING_EXPORT less the position of the first
// export not found (ring0/start_codes.h). A failed binding keeps what it found, the module too.
int bind_ring0_library(machine& m, ring0_library_t& lib);
// The ring-0 start on lib: binds it, asks the platform, initialises the library and raises the
// I/O privilege level. 0 on success, with msr_access set; otherwise prints why and returns the
// failed stage. Keeps the low byte of the platform code in platform_kind either way, once the
// library is bound. The caller stops a started library (the program at exit).
int start_ring0_access(machine& m, ring0_library_t& lib, cpu_state_t& s);
// The teardown of a started library: ioperm_exit(1), then unloaded; nothing when none is
// loaded.
void stop_ring0_access(machine& m, ring0_library_t& lib);

// Calls of the library bound in the access object, and the seam's pinning.
inline uint64_t rdmsr(const hardware& h, uint32_t index) { return h.lib.rdmsr(index); }
inline int32_t detect_nt_platform(const hardware& h) { return h.lib.detect_nt_platform(); }
// 1 when pinned; 0 or -1 when not (the seam's pin_to_cpu says which is which).
inline int pin_to_cpu(const hardware& h, int32_t cpu) { return h.m.pin_to_cpu(cpu); }
// The logical CPU the process runs on now; -1 where the system cannot tell.
inline int32_t current_cpu(const hardware& h) { return h.m.current_cpu(); }
// platform_kind 0 or 1: the process's own port instructions; above: the library's.
uint8_t read_cyrix_config(const hardware& h, uint8_t platform_kind, uint8_t reg);

// The MSR commands' calls, which look at what the library tells of a failure (where it tells
// one, IOPERM_TELLS_MSR_FAILURES): 0 on success, else the cause as an errno value. `value` is
// what rdmsr returned, whether it failed or not.
int checked_rdmsr(const hardware& h, uint32_t index, uint64_t& value);
int checked_wrmsr(const hardware& h, uint32_t index, uint64_t value);
