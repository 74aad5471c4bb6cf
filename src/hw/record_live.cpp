// pyxite-replay --record [FILE]: the recorder on the processor the program runs on.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hw/file_replace.h"
#include "hw/live.h"
#include "hw/record.h"
#include "hw/write_error.h"

namespace {

// The exit status for what record_machine achieved; says why on standard error.
int status_of(int recorded) {
    if (recorded == RECORD_NO_CPU) {
        std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, nothing recorded\n");
        return 2;
    }
    return recorded == RECORD_COMPLETE ? 0 : 2;
}

}  // namespace

int record_live_machine(const char* path) {
    // Static, like the program's own machine: it outlives everything that might use it.
    static live_machine machine;
    use_machine(machine);

    // CPUs that cannot be pinned (offline ones) are skipped. Standard output is checked when
    // the process exits.
    if (path == nullptr) return status_of(record_machine(stdout, live_cpu_count()));

    file_replacement file;
    if (!open_replacement(path, file)) {
        std::fprintf(stderr, "pyxite-replay: %s: %s\n", path, std::strerror(errno));
        return 2;
    }
    const int recorded = record_machine(file.stream, live_cpu_count());
    errno = 0;
    const bool written = std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
    const int write_errno = errno != 0 ? errno : EIO;
    // Nothing recorded, or not all of it on disk: the old file stays as it was.
    if (!finish_replacement(file, written && recorded != RECORD_NO_CPU) || !written) {
        std::fprintf(stderr, "pyxite-replay: write error: %s: %s\n", path,
                     std::strerror(written ? errno : write_errno));
        return EXIT_WRITE_ERROR;
    }
    return status_of(recorded);
}
