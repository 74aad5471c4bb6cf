// pyxite-replay --record [FILE] on Windows: the recorder on the processor the program runs
// on, over every processor the system reports.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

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
    // The processors of the process's group: as many as an affinity mask has bits at most.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const auto cpu_count =
        static_cast<int32_t>(system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1);
    const int recorded = record_machine(out, cpu_count);
    bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (path != nullptr && std::fclose(out) != 0) written = false;
    if (!written) report_write_error(name);
    if (recorded != 0) {
        std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, nothing recorded\n");
        return 2;
    }
    return written ? 0 : 2;
}
