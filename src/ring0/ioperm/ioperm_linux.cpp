// libioperm.so: ring-0 services over the kernel's own drivers. MSRs are read and written
// through the msr driver (/dev/cpu/N/msr, offset = MSR index, 8 bytes), I/O ports through
// /dev/port (offset = port, 1 byte). There is no driver of our own to extract or install.
//
// The library keeps at most two descriptors open until ioperm_exit: the msr device of the CPU
// it last worked on (moving to another CPU closes it and opens that CPU's), and /dev/port.
// Both sit above descriptor 2, so that a caller started with closed standard streams never
// prints into a device. It is meant for a single-threaded caller.
//
// From its first MSR access on a CPU until it closes that CPU's msr device, the library holds
// an exclusive flock on the device, so that two processes of this program never interleave on
// one CPU: the read, merge and write of a bit-field write cannot lose another run's update.
// ioperm_init only opens CPU 0's device: a run that reads no MSR (the usage text, safe mode)
// never waits. A lock another process holds is waited for, after one line on standard error
// that names the holder where /proc/locks tells it; only one lock is held at a time (the old
// device is closed before the next one is opened), so two runs cannot wait on each other.
// Other tools (msr-tools, dd) take no such lock.
#include "ring0/ioperm/ioperm_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "ring0/ioperm/lock_holder.h"
#include "ring0/ioperm/start_hint.h"

#define IOPERM_EXPORT __attribute__((visibility("default")))

// MSR indices run up to 0xFFFFFFFF, past what a 32-bit file offset can reach.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace {

constexpr int32_t PLATFORM_PORTS_THROUGH_LIBRARY = 2;
constexpr int32_t NOT_SUPPORTED = -1;
constexpr int32_t FAILED = -1;
constexpr int NOT_OPEN = -1;
constexpr ssize_t MSR_SIZE = 8;

// The first descriptor a device may take: 0, 1 and 2 belong to the standard streams.
constexpr int FIRST_DEVICE_FD = 3;

std::string device_root;
int msr_fd = NOT_OPEN;
int msr_fd_cpu = -1;         // the CPU whose device msr_fd is
bool msr_fd_locked = false;  // whether the lock of msr_fd was waited for
int port_fd = NOT_OPEN;

void close_fd(int& fd) {
    if (fd != NOT_OPEN) ::close(fd);
    fd = NOT_OPEN;
}

// Opens a device read-write, close-on-exec, on a descriptor above 2; NOT_OPEN with errno set
// when it cannot.
int open_device(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0 && fd < FIRST_DEVICE_FD) {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_DEVICE_FD);
        const int saved = errno;
        ::close(fd);
        errno = saved;
        fd = high;
    }
    return fd < 0 ? NOT_OPEN : fd;
}

std::string msr_path(int cpu) { return device_root + "/dev/cpu/" + std::to_string(cpu) + "/msr"; }

// The whole of a small file, such as /proc/locks or /proc/PID/comm, into text; false where it
// cannot be opened.
bool read_file_text(const std::string& path, std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return true;
}

std::string file_text(const std::string& path) {
    std::string text;
    read_file_text(path, text);
    return text;
}

// Who holds the lock of the open device fd, as the kernel's table of locks tells it. The table
// names the process that took the lock; where that one has gone (the lock now held through a
// descriptor it passed on, as `flock -x FD` in a shell leaves it) the holder is not named.
std::string lock_holder_of(int fd) {
    struct stat st;
    pid_t pid = -1;
    if (::fstat(fd, &st) == 0)
        pid = flock_holder(file_text(device_root + "/proc/locks"), major(st.st_dev),
                           minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
    std::string name;
    if (pid < 0 || !read_file_text(device_root + "/proc/" + std::to_string(pid) + "/comm", name))
        return holder_text(-1, "", false);
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return holder_text(pid, name, pid == ::getppid());
}

// Takes the exclusive lock on an open device: at once where no other process holds it, else
// after one line on standard error saying whose lock the run waits for. A file system without
// locks leaves the device usable unlocked, as it was before the lock existed.
void lock_device(int fd, const std::string& path) {
    const int saved = errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        print_note("waiting for " + path + ": " + lock_holder_of(fd));
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    errno = saved;
}

// The MSR device of `cpu`, open but not yet locked. NOT_OPEN, with errno telling why, when it
// does not open; a failed open is not remembered, the next call tries again. Closing the old
// device releases its lock before the new one is waited for.
int msr_device(int cpu) {
    if (msr_fd_cpu != cpu) {
        close_fd(msr_fd);
        msr_fd = open_device(msr_path(cpu));
        msr_fd_cpu = msr_fd == NOT_OPEN ? -1 : cpu;
        msr_fd_locked = false;
    }
    return msr_fd;
}

// The MSR device of the CPU the calling thread runs on now, locked.
int current_msr_device() {
    const int cpu = sched_getcpu();
    if (cpu < 0) return NOT_OPEN;
    const int fd = msr_device(cpu);
    if (fd != NOT_OPEN && !msr_fd_locked) {
        lock_device(fd, msr_path(cpu));
        msr_fd_locked = true;
    }
    return fd;
}

int port_device() {
    if (port_fd == NOT_OPEN) port_fd = open_device(device_root + "/dev/port");
    return port_fd;
}

// What /sys/kernel/security/lockdown says; "" where the kernel has no such file.
std::string lockdown_state() { return file_text(device_root + "/sys/kernel/security/lockdown"); }

void close_devices() {
    close_fd(msr_fd);
    msr_fd_cpu = -1;
    msr_fd_locked = false;
    close_fd(port_fd);
}

}  // namespace

int32_t ioperm_init_code(int open_errno) {
    switch (open_errno) {
        case EACCES:  // no permission on the device file
        case EPERM:   // no CAP_SYS_RAWIO
            return IOPERM_INIT_ACCESS_DENIED;
        case ENOENT:  // no msr driver loaded: no /dev/cpu/0/msr
        case ENXIO:   // no driver behind the device node, or CPU 0 offline
        case ENODEV:  // no driver behind the device node
        default:      // for instance EIO: the processor has no MSRs
            return IOPERM_INIT_NO_DEVICE;
    }
}

void ioperm_set_device_root(const char* root) {
    close_devices();
    device_root = root;
}

extern "C" {

IOPERM_EXPORT int32_t detect_nt_platform(void) { return PLATFORM_PORTS_THROUGH_LIBRARY; }

IOPERM_EXPORT int32_t ioperm_init(void) {
    if (msr_device(0) != NOT_OPEN) return 0;
    const int open_errno = errno;
    print_hint_at_exit(msr_open_hint("/dev/cpu/0/msr", open_errno));
    return ioperm_init_code(open_errno);
}

IOPERM_EXPORT int32_t ioperm_exit(int32_t /*mode*/) {
    close_devices();
    print_pending_hints();
    return 0;
}

// Not the C library's iopl(): this library's export of that name takes its place, so the
// system call is made directly. A locked-down kernel (lockdown=integrity) lets root open the
// msr devices but refuses both /dev/port and the system call: the start fails here.
IOPERM_EXPORT int32_t iopl(int32_t level) {
    if (port_device() != NOT_OPEN) return 0;
    const int port_errno = errno;
    if (syscall(SYS_iopl, level) == 0) return 0;
    const int iopl_errno = errno;
    print_hint_at_exit(port_hint(port_errno, iopl_errno, lockdown_state()));
    return FAILED;
}

// /dev/port moves single bytes: a read or write of n bytes touches the n ports from `port` on,
// which is not one access of width n, so only size 1 is accepted.
IOPERM_EXPORT int32_t kinp(int32_t port, int32_t size) {
    if (size != 1) return 0;
    const int fd = port_device();
    uint8_t byte = 0;
    if (fd == NOT_OPEN || ::pread(fd, &byte, 1, port) != 1) return 0;
    return byte;
}

IOPERM_EXPORT int32_t koutp(int32_t port, int32_t value, int32_t size) {
    if (size != 1) return NOT_SUPPORTED;
    const int fd = port_device();
    const auto byte = static_cast<uint8_t>(value);
    if (fd == NOT_OPEN || ::pwrite(fd, &byte, 1, port) != 1) return FAILED;
    return 0;
}

IOPERM_EXPORT uint64_t rdmsr(uint32_t index) {
    const int fd = current_msr_device();
    if (fd == NOT_OPEN) return 0;
    uint64_t value = 0;
    const ssize_t n = ::pread(fd, &value, sizeof value, off_t{index});
    if (n != MSR_SIZE) {
        // The msr driver answers a register the processor lacks with EIO; a short read of a
        // device means the same.
        if (n >= 0) errno = EIO;
        return 0;
    }
    errno = 0;
    return value;
}

IOPERM_EXPORT int32_t wrmsr(uint32_t index, uint64_t value) {
    const int fd = current_msr_device();
    if (fd == NOT_OPEN) return FAILED;
    const ssize_t n = ::pwrite(fd, &value, sizeof value, off_t{index});
    if (n != MSR_SIZE) {
        // errno tells why; a short write of a device has no cause of its own.
        if (n >= 0) errno = EIO;
        return FAILED;
    }
    return 0;
}

IOPERM_EXPORT int32_t ioperm_extract_driver(void) { return NOT_SUPPORTED; }
IOPERM_EXPORT int32_t ioperm_install_driver(void) { return NOT_SUPPORTED; }
IOPERM_EXPORT int32_t ioperm_uninstall_driver(void) { return NOT_SUPPORTED; }
IOPERM_EXPORT int32_t ioperm(void) { return NOT_SUPPORTED; }
IOPERM_EXPORT int32_t mmapio(void) { return NOT_SUPPORTED; }
IOPERM_EXPORT int32_t munmapio(void) { return NOT_SUPPORTED; }

}  // extern "C"
