// pyxite-replay --record [FILE]: the recorder on the processor the program runs on.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hw/live.h"
#include "hw/record.h"

namespace {

void report_write_error(const char* path) {
    std::fprintf(stderr, "pyxite-replay: %s: %s\n", path, std::strerror(errno));
}

}  // namespace

int record_live_machine(const char* path) {
    // Static, like the program's own machine: it outlives everything that might use it.
    static live_machine machine;
    use_machine(machine);

    const char* name = path != nullptr ? path : "standard output";
    std::FILE* out = path != nullptr ? std::fopen(path, "w") : stdout;
    if (out == nullptr) {
        report_write_error(name);
        return 2;
    }
    // CPUs that cannot be pinned (offline ones) are skipped.
    const int recorded = record_machine(out, live_cpu_count());
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (path != nullptr && std::fclose(out) != 0) written = false;
    if (!written) report_write_error(name);
    if (recorded != 0) {
        std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, nothing recorded\n");
        return 2;
    }
    return written ? 0 : 2;
}
