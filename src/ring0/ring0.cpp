// Loading and starting the ring-0 access library, its teardown at exit, pinning and
// the Cyrix configuration-register protocol.
#include "ring0/ring0.h"

#include <cerrno>
#include <cstdio>

#include "hw/hardware.h"
#include "hw/machine.h"
#include "ring0/start_codes.h"
#include "state/cpu_state.h"
#include "state/quirk_registers.h"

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

// F is deduced from the slot, so the address is cast to exactly the type that member is called
// through. A missing export leaves the slot as it was.
template <typename F>
bool bind(machine& m, const ring0_library_t& lib, F& slot, int position) {
    void* address = m.find_export(lib.module, ioperm_export_names[position]);
    if (address == nullptr) return false;
    slot = reinterpret_cast<F>(address);
    return true;
}

}  // namespace

int bind_ring0_library(machine& m, ring0_library_t& l) {
    // Cleared first, so after a failed binding the slots not reached are null rather than left
    // over from an earlier one.
    l = ring0_library_t();
    l.module = m.load_library(IOPERM_LIBRARY_FILE);
    if (l.module == nullptr) return BIND_LOAD_FAILED;
    // The first export not found gives the code; those before it stay bound.
    if (!bind(m, l, l.detect_nt_platform, 0)) return BIND_MISSING_EXPORT - 0;
    if (!bind(m, l, l.ioperm_init, 1)) return BIND_MISSING_EXPORT - 1;
    // The number is both the index into ioperm_export_names and the amount taken off the code, so
    // the two must change together: a missing ioperm_exit gives -2 - 2 = -4.
    if (!bind(m, l, l.ioperm_exit, 2)) return BIND_MISSING_EXPORT - 2;
    if (!bind(m, l, l.ioperm_extract_driver, 3)) return BIND_MISSING_EXPORT - 3;
    if (!bind(m, l, l.ioperm_install_driver, 4)) return BIND_MISSING_EXPORT - 4;
    if (!bind(m, l, l.ioperm_uninstall_driver, 5)) return BIND_MISSING_EXPORT - 5;
    if (!bind(m, l, l.ioperm, 6)) return BIND_MISSING_EXPORT - 6;
    if (!bind(m, l, l.iopl, 7)) return BIND_MISSING_EXPORT - 7;
    if (!bind(m, l, l.kinp, 8)) return BIND_MISSING_EXPORT - 8;
    if (!bind(m, l, l.koutp, 9)) return BIND_MISSING_EXPORT - 9;
    if (!bind(m, l, l.rdmsr, 10)) return BIND_MISSING_EXPORT - 10;
    if (!bind(m, l, l.wrmsr, 11)) return BIND_MISSING_EXPORT - 11;
    if (!bind(m, l, l.mmapio, 12)) return BIND_MISSING_EXPORT - 12;
    if (!bind(m, l, l.munmapio, 13)) return BIND_MISSING_EXPORT - 13;
    return 0;
}

// The steps depend on each other: nothing can be called before the binding, and msr_access is set
// last, so a failure at any stage leaves it untouched and msr_reads_allowed does not see access
// that was never gained.
int start_ring0_access(machine& m, ring0_library_t& lib, cpu_state_t& s) {
    const int code = bind_ring0_library(m, lib);
    if (code != 0) {
        if (code == BIND_LOAD_FAILED)
            std::printf("\nERROR: failed to load IOPERM.DLL library, check your system path.\n");
        else
            std::printf(
                "\nERROR: cannot import some function(s) from IOPERM.DLL library, check "
                "version.\n");
        return code;
    }
    // Only the low byte fits the field, so a code of 0x0102 would be kept as 2. It is stored
    // before ioperm_init, which may fail.
    s.platform_kind = static_cast<uint8_t>(lib.detect_nt_platform());
    const int32_t r = lib.ioperm_init();
    if (r != 0) {
        if (r >= IOPERM_INIT_LAST_FAILURE && r <= IOPERM_INIT_FIRST_FAILURE) {
            // Stage -1 is entry 0 and stage -11 entry 10. A result of -9 prints entry 8 and
            // returns -9 - 256 = -265.
            std::printf("%s\n", init_messages[-r - 1]);
            // -257 .. -267: the library's stage, apart from the binding's -1 .. -15.
            return r - START_INIT_OFFSET;
        }
        // Any other nonzero result lands here, positive ones too. The returned -256 lies between
        // the binding's codes and the offset stages, so it cannot be mistaken for either.
        std::printf("\nERROR: unknown error code %d.\n", r);
        return START_UNKNOWN_INIT_FAILURE;
    }
    // A refusal fails the whole start, even though ioperm_init has already succeeded by then.
    if (lib.iopl(3) != 0) {
        std::printf("\nERROR: failed to set iopl(3), it needs root privileges.\n");
        return START_IOPL_FAILED;
    }
    s.msr_access = true;
    return 0;
}

void stop_ring0_access(machine& m, ring0_library_t& lib) {
    if (lib.module == nullptr) return;
    // Must come before close_library, since the function lives in the module being unloaded.
    lib.ioperm_exit(1);
    m.close_library(lib.module);
    // The null module makes a second call return at once.
    lib.module = nullptr;
}

int checked_rdmsr(const hardware& h, uint32_t index, uint64_t& value) {
    // Any 64-bit value can be a register's content, so rdmsr's result cannot signal failure and
    // errno has to. It is cleared first, or an error left by an earlier call would count as this
    // read's.
    errno = 0;
    value = h.lib.rdmsr(index);
    return IOPERM_TELLS_MSR_FAILURES ? errno : 0;
}

int checked_wrmsr(const hardware& h, uint32_t index, uint64_t value) {
    errno = 0;
    const int32_t result = h.lib.wrmsr(index, value);
    // Unlike a read, a write returns a status, so errno is looked at only when that is nonzero.
    // Where the library does not report failures, the status is ignored and the write counts as
    // done.
    if (!IOPERM_TELLS_MSR_FAILURES || result == 0) return 0;
    return errno != 0 ? errno : EIO;  // a failure that names no cause
}

uint8_t read_cyrix_config(const hardware& h, uint8_t platform_kind, uint8_t reg) {
    // Both paths follow the same protocol: the register number goes to the index port, then the
    // data port yields that register. The order matters, and each read selects its register anew.
    if (platform_kind <= 1) {
        // After iopl(3) the process may execute the port instructions itself.
        h.m.port_out8(CYRIX_INDEX_PORT, reg);
        return h.m.port_in8(CYRIX_DATA_PORT);
    }
    h.lib.koutp(CYRIX_INDEX_PORT, reg, 1);
    // kinp's result is cut to its low 8 bits, the width of a configuration register.
    return static_cast<uint8_t>(h.lib.kinp(CYRIX_DATA_PORT, 1) & 0xFF);
}
