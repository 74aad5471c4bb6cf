// Live machine on Linux: the scheduler's affinity, the monotonic clock, sleeps and the
// terminal title. The ring-0 library is found by library_loaded_linux.cpp (loaded at run
// time) or library_linked_linux.cpp (linked into the program).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/ending_signals.h"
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
    if (cpu < 0) return 0;
    // A fixed cpu_set_t names only CPUs below CPU_SETSIZE (1024), and Linux runs up to 8192.
    // The set is sized for this CPU and every CPU configured, and never below CPU_SETSIZE:
    // the kernel refuses a set smaller than its own count of possible CPUs.
    size_t count = static_cast<size_t>(cpu) + 1;
    const auto configured = static_cast<size_t>(live_cpu_count());
    if (count < configured) count = configured;
    if (count < CPU_SETSIZE) count = CPU_SETSIZE;
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) return -1;
    const size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    CPU_SET_S(static_cast<size_t>(cpu), size, set);
    const int pinned = sched_setaffinity(0, size, set) == 0 ? 1 : 0;
    CPU_FREE(set);
    return pinned;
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
    catch_ending_signals(pop_title_on_signal);
    std::atexit(pop_title_at_exit);
    // Push the terminal's title onto its title stack and set ours.
    title_pushed = 1;
    std::printf("\033[22;0t\033]0;%s\007", title);
    std::fflush(stdout);
}

int32_t live_cpu_count() {
    // Every CPU the system has configured; pinning to one that is offline fails.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    return static_cast<int32_t>(configured > 0 ? configured : 1);
}

namespace {

bool stdin_was_closed = false;

}  // namespace

bool standard_input_was_closed() { return stdin_was_closed; }

bool guard_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == STDIN_FILENO) stdin_was_closed = true;
        // The lowest free descriptor: this one, since those below it are open by now.
        const int held = open("/dev/null", O_RDONLY);
        if (held < 0) {
            // Said where standard error is open (it may be the one that is closed).
            std::fprintf(stderr, "%s: /dev/null cannot be opened: %s\n",
                         program_invocation_short_name, std::strerror(errno));
            return false;
        }
        if (held != fd) return false;
    }
    signal(SIGPIPE, SIG_IGN);
    return true;
}
