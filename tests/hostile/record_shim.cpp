// Preloaded into pyxite-replay by record-files.sh, never part of a program: a scheduler with
// as many CPUs as PYXITE_SHIM_CPUS says (affinity calls are answered, not made), temporary
// names that are not random for the first PYXITE_SHIM_FIXED_NAMES draws, and the signal
// PYXITE_SHIM_SIGNAL raised when the recording is flushed into its file.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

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

}  // extern "C"
