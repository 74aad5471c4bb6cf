// The file calls of file replacement on Windows. Windows 9x cannot move a file over an
// existing one; there the old one is removed first.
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

#include "record/file_replace.h"

namespace {

using move_file_ex_fn = BOOL(WINAPI*)(LPCSTR from, LPCSTR to, DWORD flags);

move_file_ex_fn move_file_ex() {
    const HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<move_file_ex_fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel32, "MoveFileExA")));
}

}  // namespace

bool is_regular_or_absent(const char* path) {
    struct _stat st;
    return _stat(path, &st) != 0 || (st.st_mode & _S_IFREG) != 0;
}

long process_id() { return static_cast<long>(_getpid()); }

std::FILE* create_exclusive(const char* path) {
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* stream = _fdopen(fd, "w");
    if (stream != nullptr) return stream;
    const int saved = errno;
    _close(fd);
    std::remove(path);
    errno = saved;
    return nullptr;
}

bool rename_over(const char* from, const char* to) {
    const move_file_ex_fn move = move_file_ex();
    if (move != nullptr && move(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    if (move != nullptr && GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) {
        errno = EACCES;
        return false;
    }
    std::remove(to);
    return std::rename(from, to) == 0;
}
