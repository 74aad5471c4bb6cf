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
#include <string>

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

int find_target(const char* path, replace_target& t) {
    // No symlinks to follow, nor owners to keep: a regular file or a new one is replaced
    // beside itself, anything else (a device such as NUL or CON) is written in place.
    t = replace_target();
    t.path = path;
    struct _stat st;
    t.exists = _stat(path, &st) == 0;
    t.beside = !t.exists || (st.st_mode & _S_IFREG) != 0;
    return REPLACE_OK;
}

bool can_write(const replace_target& t) {
    if (t.exists) return _access(t.path.c_str(), 2) == 0;
    const size_t slash = t.path.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "." : t.path.substr(0, slash + 1);
    return _access(dir.c_str(), 0) == 0;
}

std::string random_suffix() {
    // Different for every call of every process; O_EXCL does the rest.
    static unsigned long calls = 0;
    const unsigned long mix =
        GetTickCount() ^ (static_cast<unsigned long>(_getpid()) << 16) ^ (++calls * 2654435761UL);
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", mix & 0xFFFFFFFFUL);
    return text;
}

std::FILE* create_exclusive(file_replacement& r, const replace_target&) {
    const char* path = r.temporary.c_str();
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

// As before: a temporary file that cannot be created refuses the recording.
bool means_in_place(int) { return false; }

int open_in_place(const char*, const replace_target& t, std::FILE*& stream) {
    stream = std::fopen(t.path.c_str(), "w");
    return stream != nullptr ? REPLACE_OK : REPLACE_FAILED;
}

bool sync_to_disk(std::FILE* stream) {
    return std::fflush(stream) == 0 && _commit(_fileno(stream)) == 0;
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

// As before: a file that cannot be replaced refuses the recording.
bool rename_means_in_place(int) { return false; }

bool remove_temporary(const char* path) { return std::remove(path) == 0; }

// No file size limit, nor its signal.
size_limit_as_error::size_limit_as_error() {}
size_limit_as_error::~size_limit_as_error() {}
