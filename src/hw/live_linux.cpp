// Live machine on Linux: the scheduler's affinity, the monotonic clock, sleeps, the
// terminal title and the dynamic loader.
#include <dlfcn.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hw/live.h"

uint64_t live_machine::monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

void live_machine::sleep_ms(uint32_t ms) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

int live_machine::pin_to_cpu(int32_t cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(cpu), &set);
    return sched_setaffinity(0, sizeof set, &set) == 0 ? 1 : 0;
}

namespace {
void restore_title() {
    std::fputs("\033[23;0t", stdout);  // pop the terminal's saved title
    std::fflush(stdout);
}
}  // namespace

void live_machine::set_console_title(const char* title) {
    if (!isatty(STDOUT_FILENO)) return;
    // Push the terminal's title onto its title stack, set ours, and pop it at exit.
    std::printf("\033[22;0t\033]0;%s\007", title);
    std::fflush(stdout);
    std::atexit(restore_title);
}

void* live_machine::load_library(const char* file) {
    // A bare file name: the loader searches the executable's RUNPATH ($ORIGIN and
    // $ORIGIN/../lib) and the system paths, never the current directory.
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* live_machine::find_export(void* module, const char* name) { return dlsym(module, name); }

void live_machine::close_library(void* module) { dlclose(module); }

int32_t live_cpu_count() {
    // Every CPU the system has configured; pinning to one that is offline fails.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<int32_t>(configured > 0 ? configured : 1);
}
