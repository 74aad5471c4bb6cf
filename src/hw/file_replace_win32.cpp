// Replacing a file on Windows: a new file created exclusively in the same directory, moved
// over the old one. Windows 9x cannot move over an existing file; there the old one is
// removed first.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// Windows' own headers first: the C runtime's below depend on them.
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "hw/file_replace.h"

namespace {

constexpr int MAX_NAMES = 100;

using move_file_ex_fn = BOOL(WINAPI*)(LPCSTR from, LPCSTR to, DWORD flags);

bool move_over(const char* from, const char* to) {
    const HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    const auto move_file_ex =
        kernel32 == nullptr ? nullptr
                            : reinterpret_cast<move_file_ex_fn>(
                                  reinterpret_cast<void*>(GetProcAddress(kernel32, "MoveFileExA")));
    if (move_file_ex != nullptr && move_file_ex(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (move_file_ex != nullptr && GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
        errno = EACCES;
        return false;
    }
    std::remove(to);
    return std::rename(from, to) == 0;
}

}  // namespace

bool open_replacement(const char* path, file_replacement& r) {
    r = file_replacement();
    r.path = path;
    struct _stat st;
    if (_stat(path, &st) == 0 && (st.st_mode & _S_IFREG) == 0) {
        r.stream = std::fopen(path, "w");
        return r.stream != nullptr;
    }
    for (int n = 0; n < MAX_NAMES; ++n) {
        r.temporary = r.path + ".new-" + std::to_string(_getpid()) + "-" + std::to_string(n);
        const int fd = _open(r.temporary.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        r.stream = _fdopen(fd, "w");
        if (r.stream != nullptr) return true;
        const int saved = errno;
        _close(fd);
        std::remove(r.temporary.c_str());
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
    if (closed && keep && move_over(r.temporary.c_str(), r.path.c_str())) return true;
    const int failure = errno;
    std::remove(r.temporary.c_str());
    errno = failure;
    return closed && !keep;
}
