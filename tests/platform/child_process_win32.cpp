// Child processes and temporary files on Windows: CreateProcessA with pipes.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"

namespace {

// One argument as the C runtime's command-line parser splits it back: in double quotes
// when it is empty or holds blanks or quotes, with the backslashes before a quote doubled.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

std::string full_path(const std::string& path) {
    char buf[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

void read_all(HANDLE pipe, std::string& sink) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

std::string without_cr_before_lf(const std::string& text) {
    std::string s;
    s.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) s += text[i];
    return s;
}

// The low 8 bits of the exit code, as a POSIX parent sees them; exception codes (a crash)
// as 1000 and up.
int exit_status(DWORD code) {
    if ((code & 0xF0000000u) == 0xC0000000u) return 1000 + static_cast<int>(code & 0xFFu);
    return static_cast<int>(code & 0xFFu);
}

}  // namespace

child_result run_child(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_dir) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read = nullptr;
    HANDLE out_write = nullptr;
    HANDLE err_read = nullptr;
    HANDLE err_write = nullptr;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0) ||
        !CreatePipe(&err_read, &err_write, &inherit, 0))
        std::abort();
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    const HANDLE no_input = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, OPEN_EXISTING, 0, nullptr);

    const std::string path = full_path(program);
    std::string command = quoted(path);
    for (const std::string& a : args) command += " " + quoted(a);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = no_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process = {};
    // Wine's process creation has been seen to fail once under load (the program then does
    // not run at all): a failed start is tried again, said on the test's standard error so
    // that it stays visible, and reported with its error code when every try failed.
    BOOL started = FALSE;
    DWORD start_error = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            std::fprintf(stderr, "run_child: CreateProcess %s: error %lu, starting it again\n",
                         path.c_str(), static_cast<unsigned long>(start_error));
            Sleep(100);
        }
        started =
            CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &process);
        if (!started) start_error = GetLastError();
    }
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);

    child_result r{"", "", -1};
    if (started) {
        std::thread err_reader(read_all, err_read, std::ref(r.err));
        read_all(out_read, r.out);
        err_reader.join();
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        r.status = exit_status(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        r.status = 127;  // as a POSIX shell reports a program it cannot run
        r.err = "CreateProcess " + path + ": error " + std::to_string(start_error) + "\n";
    }
    CloseHandle(out_read);
    CloseHandle(err_read);
    r.out = without_cr_before_lf(r.out);
    r.err = without_cr_before_lf(r.err);
    return r;
}

std::string temp_directory() {
    char dir[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n > sizeof dir) std::abort();
    return std::string(dir, n);
}

std::string new_temp_file() {
    char name[MAX_PATH];
    if (GetTempFileNameA(temp_directory().c_str(), "pyx", 0, name) == 0) std::abort();
    return name;
}
