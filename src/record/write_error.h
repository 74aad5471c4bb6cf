// A run whose output could not be written: a full disk, a closed descriptor, a pipe whose
// reader has gone. Its message; its exit status is EXIT_WRITE_ERROR (state/exit_codes.h).
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/exit_codes.h"

// "PROGRAM: write error: [WHAT: ]REASON" on standard error, but nothing when the reader of a
// pipe went away (the usual end of `| head`); returns EXIT_WRITE_ERROR.
inline int report_write_error(const char* program, const char* what, int reason) {
    if (reason != EPIPE) {
        std::fprintf(stderr, "%s: write error: %s%s%s\n", program, what, *what ? ": " : "",
                     std::strerror(reason));
    }
    return EXIT_WRITE_ERROR;
}
