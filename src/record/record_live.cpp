// pyxite-replay --record [FILE|-]: the recorder on the processor the program runs on.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hw/live.h"
#include "record/file_replace.h"
#include "record/msr_reader.h"
#include "record/record.h"
#include "record/write_error.h"
#include "state/exit_codes.h"

namespace {

// The exit status for what record_machine achieved; says why on standard error.
int status_of(int recorded) {
    if (recorded == RECORD_NO_CPU) {
        std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, nothing recorded\n");
        return EXIT_BAD_MACHINE;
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

// Status 2 and why FILE cannot be written.
int refuse_file(const char* path, int status) {
    std::fprintf(stderr, "pyxite-replay: %s: %s\n", path,
                 status == REPLACE_PROTECTED_LINK
                     ? "a symlink owned by another user in a sticky directory"
                     : std::strerror(errno));
    return EXIT_BAD_MACHINE;
}

// How many times `line_start` begins a line of the text.
int count_lines(const std::string& text, const char* line_start) {
    const std::string needle = std::string("\n") + line_start;
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The processor the program runs on, behind the seam. Static, like the program's own
// machine: it outlives everything that might use it.
live_machine& this_machine() {
    static live_machine machine;
    return machine;
}

}  // namespace

int read_live_msrs(const std::vector<uint32_t>& indices, std::vector<cpu_msr_reads>& reads) {
    // The reading's own binding of the ring-0 library: the reader lets it go itself.
    ring0_library_t library = {};
    return read_msrs_on_cpus(this_machine(), library, indices, live_cpu_count(), reads);
}

bool record_live_text(std::string& text, std::string& error) {
    // The recording's own binding of the ring-0 library: the recorder lets it go itself.
    ring0_library_t library = {};
    int recorded;
    try {
        recorded = record_machine(this_machine(), library, text, live_cpu_count());
    } catch (const std::bad_alloc&) {
        error = "out of memory while recording";
        return false;
    }
    if (recorded == RECORD_NO_CPU) {
        error = "no CPU could be pinned, nothing recorded";
        return false;
    }
    return true;
}

int record_live_machine(const char* path, const std::vector<uint32_t>& extra_msrs) {
    live_machine& machine = this_machine();
    // The recording's own binding of the ring-0 library: nothing at exit stops it, the
    // recorder lets it go itself.
    ring0_library_t library = {};

    // A path that cannot be written is told before the machine is read.
    if (path != nullptr) {
        const int checked = check_replacement(path);
        if (checked != REPLACE_OK) return refuse_file(path, checked);
    }
    // CPUs that cannot be pinned (offline ones) are skipped. The whole recording is in
    // memory before any file is touched.
    std::string text;
    int recorded;
    try {
        recorded = record_machine(machine, library, text, live_cpu_count(), extra_msrs);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pyxite-replay: out of memory while recording\n");
        return EXIT_BAD_MACHINE;
    }

    if (path == nullptr) {
        if (write_whole(stdout, text)) return status_of(recorded);
        const int reason = errno;
        std::clearerr(stdout);  // said here, not again when the process exits
        return report_write_error("pyxite-replay", "", reason);
    }

    // Nothing recorded: the old file stays as it was.
    if (recorded == RECORD_NO_CPU) return status_of(recorded);
    file_replacement file;
    const int opened = open_replacement(path, file);
    if (opened != REPLACE_OK) return refuse_file(path, opened);
    const bool written = write_whole(file.stream, text);
    const int reason = errno;
    // Not all of it on disk: a replaced file stays as it was.
    if (!finish_replacement(file, written)) return report_write_error("pyxite-replay", path, errno);
    if (!written) return report_write_error("pyxite-replay", path, reason);
    // Seen at once on a terminal: a recording into a file that was meant as an option.
    if (machine.stderr_is_terminal())
        std::fprintf(stderr, "recorded %d CPUs and %d MSR values to %s\n",
                     count_lines(text, "CPU "), count_lines(text, "   msr "), path);
    return status_of(recorded);
}
