// pyxite-replay --record [FILE|-]: the recorder on the processor the program runs on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hw/live.h"
#include "record/file_replace.h"
#include "record/record.h"
#include "record/write_error.h"

namespace {

// The exit status for what record_machine achieved; says why on standard error.
int status_of(int recorded) {
    if (recorded == RECORD_NO_CPU) {
        std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, nothing recorded\n");
        return 2;
    }
    return recorded == RECORD_COMPLETE ? 0 : 2;
}

// Writes and flushes the whole text; false, with errno telling why, when a write failed.
bool write_whole(std::FILE* out, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

int record_live_machine(const char* path) {
    // Static, like the program's own machine: it outlives everything that might use it.
    static live_machine machine;
    use_machine(machine);

    if (path == nullptr) {
        // CPUs that cannot be pinned (offline ones) are skipped.
        std::string text;
        const int recorded = record_machine(text, live_cpu_count());
        if (write_whole(stdout, text)) return status_of(recorded);
        const int reason = errno;
        std::clearerr(stdout);  // said here, not again when the process exits
        return report_write_error("pyxite-replay", "", reason);
    }

    // The file is opened before anything is read from the machine.
    file_replacement file;
    if (!open_replacement(path, file)) {
        std::fprintf(stderr, "pyxite-replay: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    std::string text;
    const int recorded = record_machine(text, live_cpu_count());
    const bool written = write_whole(file.stream, text);
    const int reason = errno;
    // Nothing recorded, or not all of it on disk: the old file stays as it was.
    const bool keep = written && recorded != RECORD_NO_CPU;
    if (!finish_replacement(file, keep)) return report_write_error("pyxite-replay", path, errno);
    if (!written) return report_write_error("pyxite-replay", path, reason);
    return status_of(recorded);
}
