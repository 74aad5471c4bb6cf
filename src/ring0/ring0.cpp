// Loading and starting the ring-0 access library, its teardown at exit, pinning and
// the Cyrix configuration-register protocol.
#include "ring0/ring0.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hw/machine.h"
#include "ring0/start_codes.h"
#include "state/cpu_state.h"
#include "state/quirk_registers.h"

ring0_library_t ring0_library;

namespace {

// Messages for the failed stages -1 .. -11 of the library's start.
const char* const init_messages[11] = {
    "\nERROR: cannot open ServiceManager database.",
    "\nERROR: cannot extract IOPERM.SYS driver to system drivers path.",
    "\nERROR: IOPERM service access denied (but already exist).",
    "\nERROR: cannot create IOPERM service.",
    "\nERROR: cannot open IOPERM service.",
    "\nERROR: invalid path to IOPERM.SYS in ServiceManager database.",
    "\nERROR: cannot start IOPERM service.",
    "\nERROR: IOPERM device driver is not digitally signed, turn off the enforcement.",
    "\nERROR: cannot open IOPERM device driver object.",
    "\nERROR: cannot access GDT and install ring 0 CallGate.",
    "\nERROR: cannot find free GDT descriptor for ring 0 CallGate.",
};

template <typename F>
bool bind(F& slot, int position) {
    void* address = hw().find_export(ring0_library.module, ioperm_export_names[position]);
    if (address == nullptr) return false;
    slot = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

void reset_ring0_binding() { ring0_library = ring0_library_t(); }

int bind_ring0_library() {
    ring0_library_t& l = ring0_library;
    l.module = hw().load_library(IOPERM_LIBRARY_FILE);
    if (l.module == nullptr) return BIND_LOAD_FAILED;
    // The first export not found gives the code; those before it stay bound.
    if (!bind(l.detect_nt_platform, 0)) return BIND_MISSING_EXPORT - 0;
    if (!bind(l.ioperm_init, 1)) return BIND_MISSING_EXPORT - 1;
    if (!bind(l.ioperm_exit, 2)) return BIND_MISSING_EXPORT - 2;
    if (!bind(l.ioperm_extract_driver, 3)) return BIND_MISSING_EXPORT - 3;
    if (!bind(l.ioperm_install_driver, 4)) return BIND_MISSING_EXPORT - 4;
    if (!bind(l.ioperm_uninstall_driver, 5)) return BIND_MISSING_EXPORT - 5;
    if (!bind(l.ioperm, 6)) return BIND_MISSING_EXPORT - 6;
    if (!bind(l.iopl, 7)) return BIND_MISSING_EXPORT - 7;
    if (!bind(l.kinp, 8)) return BIND_MISSING_EXPORT - 8;
    if (!bind(l.koutp, 9)) return BIND_MISSING_EXPORT - 9;
    if (!bind(l.rdmsr, 10)) return BIND_MISSING_EXPORT - 10;
    if (!bind(l.wrmsr, 11)) return BIND_MISSING_EXPORT - 11;
    if (!bind(l.mmapio, 12)) return BIND_MISSING_EXPORT - 12;
    if (!bind(l.munmapio, 13)) return BIND_MISSING_EXPORT - 13;
    return 0;
}

int start_ring0_access(cpu_state_t& s) {
    const int code = bind_ring0_library();
    if (code != 0) {
        if (code == BIND_LOAD_FAILED)
            std::printf("\nERROR: failed to load IOPERM.DLL library, check your system path.\n");
        else
            std::printf(
                "\nERROR: cannot import some function(s) from IOPERM.DLL library, check "
                "version.\n");
        return code;
    }
    s.platform_kind = static_cast<uint8_t>(ring0_library.detect_nt_platform());
    const int32_t r = ring0_library.ioperm_init();
    if (r != 0) {
        if (r >= IOPERM_INIT_LAST_FAILURE && r <= IOPERM_INIT_FIRST_FAILURE) {
            std::printf("%s\n", init_messages[-r - 1]);
            // -257 .. -267: the library's stage, apart from the binding's -1 .. -15.
            return r - START_INIT_OFFSET;
        }
        std::printf("\nERROR: unknown error code %d.\n", r);
        return START_UNKNOWN_INIT_FAILURE;
    }
    if (ring0_library.iopl(3) != 0) {
        std::printf("\nERROR: failed to set iopl(3), it needs root privileges.\n");
        return START_IOPL_FAILED;
    }
    s.msr_access = true;
    std::atexit(stop_ring0_access);
    return 0;
}

void stop_ring0_access() {
    if (ring0_library.module == nullptr) return;
    ring0_library.ioperm_exit(1);
    hw().close_library(ring0_library.module);
    ring0_library.module = nullptr;
}

int pin_to_cpu(int32_t cpu) { return hw().pin_to_cpu(cpu); }

int32_t current_cpu() { return hw().current_cpu(); }

int checked_rdmsr(uint32_t index, uint64_t& value) {
    errno = 0;
    value = ring0_library.rdmsr(index);
    return IOPERM_TELLS_MSR_FAILURES ? errno : 0;
}

int checked_wrmsr(uint32_t index, uint64_t value) {
    errno = 0;
    const int32_t result = ring0_library.wrmsr(index, value);
    if (!IOPERM_TELLS_MSR_FAILURES || result == 0) return 0;
    return errno != 0 ? errno : EIO;  // a failure that names no cause
}

uint8_t read_cyrix_config(uint8_t platform_kind, uint8_t reg) {
    if (platform_kind <= 1) {
        // After iopl(3) the process may execute the port instructions itself.
        hw().port_out8(CYRIX_INDEX_PORT, reg);
        return hw().port_in8(CYRIX_DATA_PORT);
    }
    ring0_library.koutp(CYRIX_INDEX_PORT, reg, 1);
    return static_cast<uint8_t>(ring0_library.kinp(CYRIX_DATA_PORT, 1) & 0xFF);
}
