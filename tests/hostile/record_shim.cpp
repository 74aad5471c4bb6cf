// Preloaded into pyxite-replay by record-files.sh, never part of a program: a scheduler with
// as many CPUs as PYXITE_SHIM_CPUS says (affinity calls are answered, not made), temporary
// names that are not random for the first PYXITE_SHIM_FIXED_NAMES draws, the signal
// PYXITE_SHIM_SIGNAL raised when the recording is flushed into its file, and a hostile file
// system:
// - PYXITE_SHIM_SWAP=NAME:TARGET: when the program opens NAME for writing, NAME has just
//   become a symlink to TARGET (once), as another user racing the recorder would make it;
//   NAME:=FILE makes it another hard link of FILE instead;
// - PYXITE_SHIM_RENAME_ERROR=N: every rename fails with errno N;
// - PYXITE_SHIM_UNLINK_ERROR=N: removing a temporary file (".new-" in its name) fails so;
// - PYXITE_SHIM_LOG=FILE: each file created ("created MODE NAME", its mode as created), each
//   fsync ("fsync NAME") and each rename ("rename FROM TO") appended to FILE.
// The C library's fortified inline open() would clash with the one defined here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

long setting(const char* name) {
    const char* value = getenv(name);
    return value == nullptr ? 0 : strtol(value, nullptr, 10);
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int pinned_cpu = 0;
long fixed_names_drawn = 0;
bool swapped = false;

using open_fn = int (*)(const char*, int, ...);
using fopen_fn = FILE* (*)(const char*, const char*);

// One line appended to the log, if there is one.
void log_line(const std::string& line) {
    const char* log = getenv("PYXITE_SHIM_LOG");
    if (log == nullptr) return;
    const int fd = real<open_fn>("open")(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) < 0) perror("record_shim: log");
    close(fd);
}

std::string name_of(int fd) {
    char name[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), name, sizeof name - 1);
    return n < 0 ? std::string("?") : std::string(name, static_cast<size_t>(n));
}

// Turns PYXITE_SHIM_SWAP's NAME into a symlink (or a hard link) just before it is opened for
// writing.
void swap_if_named(const char* path) {
    const char* swap = getenv("PYXITE_SHIM_SWAP");
    if (swap == nullptr || swapped) return;
    const char* colon = strrchr(swap, ':');
    if (colon == nullptr || std::string(swap, static_cast<size_t>(colon - swap)) != path) return;
    swapped = true;
    if (unlink(path) != 0 && errno != ENOENT) perror("record_shim: unlink");
    if (colon[1] == '=') {
        if (link(colon + 2, path) != 0) perror("record_shim: link");
    } else if (symlink(colon + 1, path) != 0) {
        perror("record_shim: symlink");
    }
}

int opened(const char* real_name, const char* path, int flags, mode_t mode) {
    if ((flags & O_ACCMODE) != O_RDONLY) swap_if_named(path);
    const int fd = real<open_fn>(real_name)(path, flags, mode);
    struct stat st;
    if (fd >= 0 && (flags & O_CREAT) != 0 && fstat(fd, &st) == 0) {
        char octal[16];
        snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(st.st_mode & 07777));
        log_line(std::string("created ") + octal + " " + path);
    }
    return fd;
}

mode_t mode_argument(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
}

}  // namespace

extern "C" {

long sysconf(int name) {
    const long cpus = setting("PYXITE_SHIM_CPUS");
    if (name == _SC_NPROCESSORS_CONF && cpus > 0) return cpus;
    return real<long (*)(int)>("sysconf")(name);
}

int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t* set) {
    const long cpus = setting("PYXITE_SHIM_CPUS");
    if (cpus <= 0)
        return real<int (*)(pid_t, size_t, const cpu_set_t*)>("sched_setaffinity")(pid, size, set);
    // As the kernel does: a set smaller than the possible CPUs, or one naming no CPU there.
    if (size * 8 < static_cast<size_t>(cpus)) {
        errno = EINVAL;
        return -1;
    }
    int found = -1;
    for (size_t cpu = 0; cpu < static_cast<size_t>(cpus); ++cpu)
        if (CPU_ISSET_S(cpu, size, set)) found = static_cast<int>(cpu);
    if (found < 0) {
        errno = EINVAL;
        return -1;
    }
    pinned_cpu = found;
    return 0;
}

int sched_getcpu() {
    if (setting("PYXITE_SHIM_CPUS") <= 0) return real<int (*)()>("sched_getcpu")();
    return pinned_cpu;
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
    if (fixed_names_drawn < setting("PYXITE_SHIM_FIXED_NAMES")) {
        ++fixed_names_drawn;
        memset(buffer, 0, length);
        return static_cast<ssize_t>(length);
    }
    return real<ssize_t (*)(void*, size_t, unsigned int)>("getrandom")(buffer, length, flags);
}

int fflush(FILE* stream) {
    const long signal_number = setting("PYXITE_SHIM_SIGNAL");
    if (signal_number > 0 && stream != nullptr && stream != stdout && stream != stderr)
        raise(static_cast<int>(signal_number));
    return real<int (*)(FILE*)>("fflush")(stream);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return opened("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return opened("open64", path, flags, mode);
}

// What a fortified open() calls when its flags are not known at compile time.
int __open_2(const char* path, int flags) { return opened("__open_2", path, flags, 0); }
int __open64_2(const char* path, int flags) { return opened("__open64_2", path, flags, 0); }

FILE* fopen(const char* path, const char* how) {
    if (how[0] != 'r' || strchr(how, '+') != nullptr) swap_if_named(path);
    return real<fopen_fn>("fopen")(path, how);
}

FILE* fopen64(const char* path, const char* how) {
    if (how[0] != 'r' || strchr(how, '+') != nullptr) swap_if_named(path);
    return real<fopen_fn>("fopen64")(path, how);
}

int fsync(int fd) {
    log_line("fsync " + name_of(fd));
    return real<int (*)(int)>("fsync")(fd);
}

int rename(const char* from, const char* to) {
    log_line(std::string("rename ") + from + " " + to);
    const long error = setting("PYXITE_SHIM_RENAME_ERROR");
    if (error > 0) {
        errno = static_cast<int>(error);
        return -1;
    }
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
    const long error = setting("PYXITE_SHIM_UNLINK_ERROR");
    if (error > 0 && strstr(path, ".new-") != nullptr) {
        errno = static_cast<int>(error);
        return -1;
    }
    return real<int (*)(const char*)>("unlink")(path);
}

}  // extern "C"
