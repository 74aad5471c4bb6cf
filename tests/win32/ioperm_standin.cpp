// ioperm.dll for the tests only, never shipped: the real library and its driver are
// software that users install themselves. Its 14 exports answer from the recorded ring-0
// library of pyxite-replay, fed by the machine file ioperm.txt beside the DLL: `platform`,
// `ring0 init`, `ring0 iopl`, `msr`, `cyrix` and `trace` lines (leaf lines are not used: the
// program executes CPUID itself). MSRs come from the file's CPU 0, where the program pins
// itself. Without the file the defaults hold: platform 2, init 0, iopl 0, every MSR 0.
// A file that does not parse is reported on standard error and the library's start fails
// with -9, "cannot open IOPERM device driver object".
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "hw/ioperm_library.h"
#include "replay/machine_file.h"
#include "replay/recorded.h"

namespace {

constexpr int32_t NOT_SUPPORTED = -1;
constexpr const char* ANSWERS_FILE = "ioperm.txt";

HMODULE self;
machine_file answers;
bool answers_refused;
std::unique_ptr<recorded_machine> library;

// ioperm.txt in the directory of this DLL.
std::string answers_path() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(self, path, sizeof path);
    std::string dir(path, n < sizeof path ? n : 0);
    const size_t slash = dir.find_last_of("\\/");
    dir.resize(slash == std::string::npos ? 0 : slash + 1);
    return dir + ANSWERS_FILE;
}

// The recorded library, built on the first call of any export.
recorded_machine& answering() {
    if (!library) {
        const std::string path = answers_path();
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            machine_file_error error;
            if (!read_machine_file(path.c_str(), answers, error)) {
                std::fprintf(stderr, "ioperm.dll (test stand-in): %s:%llu: %s\n", path.c_str(),
                             static_cast<unsigned long long>(error.line), error.reason.c_str());
                answers = machine_file();
                answers_refused = true;
            }
        }
        library = std::make_unique<recorded_machine>(answers);
    }
    return *library;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) self = instance;
    return TRUE;
}

int32_t IOPERM_CALL detect_nt_platform(void) { return answering().library_detect_nt_platform(); }

int32_t IOPERM_CALL ioperm_init(void) {
    const int32_t r = answering().library_ioperm_init();
    return answers_refused ? IOPERM_INIT_NO_DEVICE : r;
}

int32_t IOPERM_CALL ioperm_exit(int32_t mode) { return answering().library_ioperm_exit(mode); }
int32_t IOPERM_CALL iopl(int32_t level) { return answering().library_iopl(level); }
uint64_t IOPERM_CALL rdmsr(uint32_t index) { return answering().library_rdmsr(index); }

int32_t IOPERM_CALL wrmsr(uint32_t index, uint64_t value) {
    return answering().library_wrmsr(index, value);
}

int32_t IOPERM_CALL koutp(int32_t port, int32_t value, int32_t size) {
    return answering().library_koutp(port, value, size);
}

int32_t IOPERM_CALL kinp(int32_t port, int32_t size) {
    return answering().library_kinp(port, size);
}

int32_t IOPERM_CALL ioperm_extract_driver(void) { return NOT_SUPPORTED; }
int32_t IOPERM_CALL ioperm_install_driver(void) { return NOT_SUPPORTED; }
int32_t IOPERM_CALL ioperm_uninstall_driver(void) { return NOT_SUPPORTED; }
int32_t IOPERM_CALL ioperm(void) { return NOT_SUPPORTED; }
int32_t IOPERM_CALL mmapio(void) { return NOT_SUPPORTED; }
int32_t IOPERM_CALL munmapio(void) { return NOT_SUPPORTED; }

}  // extern "C"
