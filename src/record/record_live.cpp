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
#include "state/escaped_text.h"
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

// Why FILE cannot be written, for a replace_status.
const char* refusal(int status) {
    switch (status) {
        case REPLACE_PROTECTED_LINK:
            return "a symlink owned by another user in a sticky directory";
        case REPLACE_PROTECTED_FILE:
            return "a file owned by another user in a sticky directory";
        case REPLACE_CHANGED:
            return "another file took its place while it was being opened";
        default:
            return std::strerror(errno);
    }
}

// Status 2 and why FILE cannot be written.
int refuse_file(const char* path, int status) {
    std::fprintf(stderr, "pyxite-replay: %s: %s\n", shown_name(path).c_str(), refusal(status));
    return EXIT_BAD_MACHINE;
}

// One line for a temporary file left behind (where the directory lets nothing be removed).
void tell_stranded(const file_replacement& file) {
    if (file.stranded.empty()) return;
    std::fprintf(stderr, "pyxite-replay: cannot remove the temporary file %s: %s\n",
                 escaped_text(file.stranded).c_str(), std::strerror(file.stranded_error));
}

// Writes the recording into FILE, in place where a new file cannot take its name. The exit
// status of a refusal or a write error, said on standard error; 0 when all of it was written.
int write_file(const char* path, const std::string& text) {
    for (bool in_place = false;; in_place = true) {
        file_replacement file;
        const int opened = open_replacement(path, in_place, file);
        const int refused = errno;
        tell_stranded(file);
        errno = refused;
        if (opened != REPLACE_OK) return refuse_file(path, opened);
        const bool written = write_whole(file.stream, text);
        const int reason = errno;
        // Not all of it on disk: a replaced file stays as it was.
        const int finished = finish_replacement(file, written);
        const int failure = errno;
        tell_stranded(file);
        if (finished == REPLACE_IN_PLACE && !in_place) continue;
        const std::string name = shown_name(path);
        if (finished != REPLACE_OK)
            return report_write_error("pyxite-replay", name.c_str(), failure);
        if (!written) return report_write_error("pyxite-replay", name.c_str(), reason);
        return 0;
    }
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

bool record_live_text(std::string& text, std::string& error, record_scope scope) {
    // The recording's own binding of the ring-0 library: the recorder lets it go itself.
    ring0_library_t library = {};
    int recorded;
    try {
        recorded = record_machine(this_machine(), library, text, live_cpu_count(), {}, scope);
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

    // A file size limit (ulimit -f) is a write error, told and cleaned up.
    const size_limit_as_error size_limit;
    if (path == nullptr) {
        if (write_whole(stdout, text)) return status_of(recorded);
        const int reason = errno;
        std::clearerr(stdout);  // said here, not again when the process exits
        return report_write_error("pyxite-replay", "", reason);
    }

    // Nothing recorded: the old file stays as it was.
    if (recorded == RECORD_NO_CPU) return status_of(recorded);
    const int written = write_file(path, text);
    if (written != 0) return written;
    const std::string name = shown_name(path);
    // Seen at once on a terminal: a recording into a file that was meant as an option.
    if (machine.stderr_is_terminal())
        std::fprintf(stderr, "recorded %d CPUs and %d MSR values to %s\n",
                     count_lines(text, "CPU "), count_lines(text, "   msr "), name.c_str());
    return status_of(recorded);
}
