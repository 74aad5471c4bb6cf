// The signals that end a run from a terminal or a supervisor, and the one way both programs
// catch them: the handler does its last piece of work and ends the process by the same signal.
#pragma once
#include <signal.h>

#include <cstring>

// An interrupt, a quit (which still dumps core: the handler raises it again), a termination,
// a hang-up.
constexpr int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Installs `handler` for each ending signal that whoever started the process does not ignore,
// reset to the default on entry, so that the handler's own raise() ends the process.
inline void catch_ending_signals(void (*handler)(int)) {
    for (const int signal_number : ENDING_SIGNALS) {
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) != 0) continue;
        if (current.sa_handler == SIG_IGN) continue;  // ignored by whoever started us
        struct sigaction caught;
        std::memset(&caught, 0, sizeof caught);
        caught.sa_handler = handler;
        caught.sa_flags = static_cast<int>(SA_RESETHAND);  // a bit of an unsigned constant
        sigemptyset(&caught.sa_mask);
        sigaction(signal_number, &caught, nullptr);
    }
}
