// Hints for a failed start, from what the library saw.
#include "ring0/ioperm/start_hint.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A container cannot load a driver of its own; and a recording needs no MSR access.
constexpr const char* IN_A_CONTAINER =
    "; in a container the host must load msr and pass /dev/cpu in";
// Appended to the missing-device and permission hints alike, because a recording needs no MSR
// access and so helps even a user who cannot become root.
constexpr const char* WITHOUT_ACCESS =
    "; without access, 'pyxite-replay --record - | pyxite-replay - /s' shows this machine's "
    "report";

}  // namespace

std::string msr_open_hint(const std::string& device, int open_errno) {
    switch (open_errno) {
        case ENOENT:
            return device + " does not exist: the msr driver is not loaded (sudo modprobe msr)" +
                   IN_A_CONTAINER + WITHOUT_ACCESS;
        // Here the node exists but no device answers behind it, unlike ENOENT where the path
        // itself is missing; loading msr can cure both.
        case ENXIO:
        case ENODEV:
            return device +
                   ": no such CPU device (CPU 0 offline, or no msr driver behind the node: "
                   "sudo modprobe msr)" +
                   IN_A_CONTAINER + WITHOUT_ACCESS;
        case EACCES:
            return device + ": permission denied: run as root" + WITHOUT_ACCESS;
        case EPERM:
            return device + ": not permitted: MSR access needs root (CAP_SYS_RAWIO)" +
                   WITHOUT_ACCESS;
        default:
            return device + ": " + std::strerror(open_errno);
    }
}

namespace {

// The mode a lockdown file selects, the word in brackets ("none [integrity] confidentiality").
std::string selected_lockdown(const std::string& lockdown) {
    // For "none [integrity] confidentiality" open is 5 and close is 15, so the 9 characters from 6
    // on, "integrity", are returned. Without a bracket pair the result is empty.
    const size_t open = lockdown.find('[');
    const size_t close = lockdown.find(']', open);
    if (open == std::string::npos || close == std::string::npos) return "";
    return lockdown.substr(open + 1, close - open - 1);
}

}  // namespace

std::string port_hint(int port_errno, int iopl_errno, const std::string& lockdown) {
    const std::string mode = selected_lockdown(lockdown);
    // Lockdown is tested first because root cannot get past it, so the advice to run as root would
    // mislead. An empty mode, from a missing file or one without brackets, falls through to the
    // errno text.
    if (!mode.empty() && mode != "none") {
        return "port I/O refused: the kernel is locked down (" + mode +
               " in /sys/kernel/security/lockdown), which closes /dev/port and iopl even to root";
    }
    return std::string("port I/O refused: /dev/port: ") + std::strerror(port_errno) +
           "; iopl(3): " + std::strerror(iopl_errno) + ": run as root";
}

namespace {

std::string pending_hints;
bool printed_at_exit = false;

}  // namespace

void print_pending_hints() {
    if (pending_hints.empty()) return;
    // Exit handlers run before stdio's own final flush, so without this a buffered message on
    // standard output would appear after the hint that explains it.
    std::fflush(stdout);
    std::fputs(pending_hints.c_str(), stderr);
    // Emptied so that the exit handler prints nothing twice after an earlier explicit call.
    pending_hints.clear();
}

void print_hint_at_exit(const std::string& text) {
    // The flag is set only when atexit accepts the handler, so a refused registration is tried
    // again with the next hint. Several hints share one handler and come out in the order they
    // were added.
    if (!printed_at_exit) printed_at_exit = std::atexit(print_pending_hints) == 0;
    pending_hints += std::string(program_invocation_short_name) + ": hint: " + text + "\n";
}

void print_note(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}
