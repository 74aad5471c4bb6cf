// Live hardware on Linux x86: the instructions themselves, the scheduler's affinity,
// the monotonic clock and the dynamic loader.
#include <dlfcn.h>
#include <sched.h>
#include <sys/io.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hw/live.h"

cpuid_regs live_machine::cpuid(uint32_t leaf, uint32_t subleaf, uint32_t ebx_in,
                               uint32_t edx_in) {
    cpuid_regs r;
    __asm__ volatile("cpuid"
                     : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx)
                     : "a"(leaf), "b"(ebx_in), "c"(subleaf), "d"(edx_in));
    return r;
}

bool live_machine::eflags_id_flips() {
    constexpr unsigned long long ID_FLAG = 0x200000;  // EFLAGS bit 21
    const unsigned long long before = __readeflags();
    __writeeflags(before ^ ID_FLAG);
    const unsigned long long after = __readeflags();
    __writeeflags(before);
    return ((before ^ after) & ID_FLAG) != 0;
}

uint64_t live_machine::rdtsc() { return __rdtsc(); }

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

void live_machine::port_out8(uint16_t port, uint8_t value) { outb(value, port); }

uint8_t live_machine::port_in8(uint16_t port) { return inb(port); }

void* live_machine::load_library(const char* file) {
    // A bare file name: the loader searches the executable's RUNPATH ($ORIGIN and
    // $ORIGIN/../lib) and the system paths, never the current directory.
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* live_machine::find_export(void* module, const char* name) { return dlsym(module, name); }

void live_machine::close_library(void* module) { dlclose(module); }
