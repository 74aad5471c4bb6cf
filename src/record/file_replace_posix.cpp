// The file calls of file replacement on a POSIX system.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "record/file_replace.h"

bool is_regular_or_absent(const char* path) {
    struct stat st;
    return stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

long process_id() { return static_cast<long>(getpid()); }

std::FILE* create_exclusive(const char* path) {
    // Permissions as for a file fopen creates: 0666 less the umask.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, "w");
    if (stream != nullptr) return stream;
    const int saved = errno;
    close(fd);
    unlink(path);
    errno = saved;
    return nullptr;
}

// rename(2) replaces the target in one step, on one file system.
bool rename_over(const char* from, const char* to) { return std::rename(from, to) == 0; }
