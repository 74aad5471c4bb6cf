// Live machine on Linux: the scheduler's affinity, the monotonic clock, sleeps, the
// terminal title and the dynamic loader.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hw/live.h"

// Where the install tree keeps the ring-0 library, relative to the executables' directory.
#ifndef PYXITE_LIBDIR_FROM_BINDIR
#define PYXITE_LIBDIR_FROM_BINDIR "../lib"
#endif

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

int32_t live_machine::current_cpu() { return sched_getcpu(); }

namespace {

// The terminal's title stack: push and set ours, pop at exit or on a signal that ends the
// process. Popping is one write(2), safe inside a signal handler.
constexpr char POP_TITLE[] = "\033[23;0t";
volatile sig_atomic_t title_pushed = 0;

void pop_title() {
    if (title_pushed == 0) return;
    title_pushed = 0;
    const ssize_t n = write(STDOUT_FILENO, POP_TITLE, sizeof POP_TITLE - 1);
    (void)n;  // nothing more can be done for the terminal
}

void pop_title_at_exit() {
    std::fflush(stdout);  // what the report printed comes before the pop
    pop_title();
}

// Restores the title, then ends the process by the same signal (the handler was reset to the
// default on entry, and the signal raised here arrives when the handler returns).
void pop_title_on_signal(int signal_number) {
    const int saved = errno;
    pop_title();
    raise(signal_number);
    errno = saved;
}

// The signals that end a run from the terminal: an interrupt, a quit (which still dumps
// core: the handler raises it again), a termination, a hang-up.
void restore_title_on_signals() {
    for (const int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
        struct sigaction restore;
        std::memset(&restore, 0, sizeof restore);
        restore.sa_handler = pop_title_on_signal;
        restore.sa_flags = static_cast<int>(SA_RESETHAND);  // a bit of an unsigned constant
        sigemptyset(&restore.sa_mask);
        sigaction(signal_number, &restore, nullptr);
    }
}

// A terminal that understands the title escapes: not a dumb one, such as an editor's shell
// buffer, nor one that does not say what it is.
bool terminal_takes_escapes() {
    const char* term = std::getenv("TERM");
    return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace

bool live_machine::stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

bool live_machine::stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void live_machine::set_console_title(const char* title) {
    if (!stdout_is_terminal() || !terminal_takes_escapes()) return;
    restore_title_on_signals();
    std::atexit(pop_title_at_exit);
    // Push the terminal's title onto its title stack and set ours.
    title_pushed = 1;
    std::printf("\033[22;0t\033]0;%s\007", title);
    std::fflush(stdout);
}

namespace {

// The directory of the running executable, from the kernel's own link; false when it cannot
// be told.
bool executable_directory(char (&dir)[PATH_MAX]) {
    const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n <= 0) return false;
    dir[n] = '\0';
    char* slash = std::strrchr(dir, '/');
    if (slash == nullptr || dir[0] != '/') return false;
    *slash = '\0';
    return true;
}

}  // namespace

void* live_machine::load_library(const char* file) {
    // By absolute path only: beside the executable, then in the install tree's library
    // directory. A bare name would let LD_LIBRARY_PATH (an empty entry of it meaning the
    // current directory) choose the library that runs as root.
    char dir[PATH_MAX];
    if (!executable_directory(dir)) {
        std::fprintf(stderr,
                     "%s: hint: %s not loaded: /proc/self/exe does not tell where the "
                     "program is\n",
                     program_invocation_short_name, file);
        return nullptr;
    }
    // The loader's message of a library that is there but did not load (not an ELF file,
    // a missing dependency, no memory to map it): it says more than "not found".
    char failure[512] = "";
    for (const char* subdirectory : {"", "/" PYXITE_LIBDIR_FROM_BINDIR}) {
        char path[PATH_MAX];
        const int n = std::snprintf(path, sizeof path, "%s%s/%s", dir, subdirectory, file);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path) continue;
        void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) return module;
        const char* why = dlerror();
        if (why != nullptr && !(access(path, F_OK) != 0 && errno == ENOENT))
            std::snprintf(failure, sizeof failure, "%s", why);
    }
    if (failure[0] != '\0')
        std::fprintf(stderr, "%s: hint: %s not loaded: %s\n", program_invocation_short_name, file,
                     failure);
    else
        std::fprintf(stderr, "%s: hint: %s not found: looked in %s and %s/%s\n",
                     program_invocation_short_name, file, dir, dir, PYXITE_LIBDIR_FROM_BINDIR);
    return nullptr;
}

void* live_machine::find_export(void* module, const char* name) { return dlsym(module, name); }

void live_machine::close_library(void* module) { dlclose(module); }

int32_t live_cpu_count() {
    // Every CPU the system has configured; pinning to one that is offline fails.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<int32_t>(configured > 0 ? configured : 1);
}

bool guard_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor: this one, since those below it are open by now.
        const int held = open("/dev/null", O_RDONLY);
        if (held != fd) return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}
