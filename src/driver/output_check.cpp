// Write errors of standard output and standard error: a full disk, a closed descriptor, a
// pipe whose reader has gone. Whatever status the run had, its output was lost, so the run
// ends as a write error.
#include "driver/output_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

const char* registered_name = "";

void check_output() {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && std::ferror(stdout) == 0) {
        // Standard error is unbuffered: a line that failed there has set its error flag.
        if (std::ferror(stderr) != 0) std::_Exit(EXIT_WRITE_ERROR);
        return;
    }
    // The C library keeps what it could not write and tries again in the flush, so errno
    // tells why; a stream that failed earlier with nothing left to write cannot say.
    const int reason = !flushed && errno != 0 ? errno : EIO;
    std::_Exit(report_write_error(registered_name, "", reason));
}

}  // namespace

void check_output_at_exit(const char* program) {
    registered_name = program;
    std::atexit(check_output);
}

const char* program_name() { return registered_name; }
