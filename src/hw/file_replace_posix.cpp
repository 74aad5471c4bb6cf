// Replacing a file on a POSIX system: a new file created exclusively in the same directory
// (so the rename stays on one file system), renamed over the old one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "hw/file_replace.h"

namespace {

// Attempts at a free name for the new file before giving up.
constexpr int MAX_NAMES = 100;

}  // namespace

bool open_replacement(const char* path, file_replacement& r) {
    r = file_replacement();
    r.path = path;
    struct stat st;
    if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        r.stream = std::fopen(path, "w");
        return r.stream != nullptr;
    }
    for (int n = 0; n < MAX_NAMES; ++n) {
        r.temporary = r.path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(n);
        // Permissions as for a file fopen creates: 0666 less the umask.
        const int fd = open(r.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        r.stream = fdopen(fd, "w");
        if (r.stream != nullptr) return true;
        const int saved = errno;
        close(fd);
        unlink(r.temporary.c_str());
        errno = saved;
        break;
    }
    r.temporary.clear();
    return false;
}

bool finish_replacement(file_replacement& r, bool keep) {
    const bool closed = std::fclose(r.stream) == 0;
    r.stream = nullptr;
    if (r.temporary.empty()) return closed;
    if (closed && keep && std::rename(r.temporary.c_str(), r.path.c_str()) == 0) return true;
    const int failure = errno;
    unlink(r.temporary.c_str());
    errno = failure;
    return closed && !keep;
}
