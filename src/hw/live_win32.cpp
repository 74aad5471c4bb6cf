// Live hardware on 32-bit and 64-bit Windows: the instructions themselves and the
// kernel's services. Calls that Windows 9x lacks are looked up in KERNEL32 at run time,
// so that the executable still loads there.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "hw/live.h"

namespace {

using set_process_affinity_mask_fn = BOOL(WINAPI*)(HANDLE process, DWORD_PTR mask);
using set_dll_directory_fn = BOOL(WINAPI*)(LPCSTR path);
using get_current_processor_number_fn = DWORD(WINAPI*)();

// An export of KERNEL32 that older systems may lack; null where it is missing.
void* kernel32_export(const char* name) {
    const HMODULE kernel32 = GetModuleHandleA("KERNEL32.DLL");
    if (kernel32 == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(kernel32, name));
}

}  // namespace

// The performance counter; 0 throughout where the system has none, which the measurement
// takes as "no clock" and falls back to the nominal sleep.
uint64_t live_machine::monotonic_ns() {
    LARGE_INTEGER count;
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
    if (!QueryPerformanceCounter(&count) || count.QuadPart < 0) return 0;
    const auto c = static_cast<uint64_t>(count.QuadPart);
    const auto f = static_cast<uint64_t>(frequency.QuadPart);
    // Whole seconds and the rest apart, so that the product does not overflow.
    return c / f * 1000000000ULL + c % f * 1000000000ULL / f;
}

void live_machine::sleep_ms(uint32_t ms) { Sleep(ms); }

int live_machine::pin_to_cpu(int32_t cpu) {
    const auto set_affinity =
        reinterpret_cast<set_process_affinity_mask_fn>(kernel32_export("SetProcessAffinityMask"));
    if (set_affinity == nullptr) return 0;  // Windows 9x: one processor, no affinity
    // The mask has as many bits as a pointer: CPU numbers wrap modulo 32 on the 32-bit
    // build and modulo 64 on the 64-bit one.
    constexpr uint32_t MASK_BITS = sizeof(DWORD_PTR) * 8;
    const DWORD_PTR mask = DWORD_PTR{1} << (static_cast<uint32_t>(cpu) % MASK_BITS);
    return set_affinity(GetCurrentProcess(), mask) ? 1 : 0;
}

// Windows Vista and later tell the processor a thread runs on; older systems cannot.
int32_t live_machine::current_cpu() {
    const auto current = reinterpret_cast<get_current_processor_number_fn>(
        kernel32_export("GetCurrentProcessorNumber"));
    return current == nullptr ? -1 : static_cast<int32_t>(current());
}

// Fails harmlessly where the process has no console.
void live_machine::set_console_title(const char* title) { SetConsoleTitleA(title); }

namespace {

// A console answers GetConsoleMode; a file, a pipe and the NUL device do not.
bool is_console(DWORD std_handle) {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(std_handle), &mode) != 0;
}

}  // namespace

bool live_machine::stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

bool live_machine::stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

void* live_machine::load_library(const char* file) {
    // The library search without the current directory, where a planted DLL would run
    // with the administrator rights the program needs: the application directory and
    // System32 where the system has those search flags (AddDllDirectory tells), else the
    // plain search less the current directory, else (9x, 2000, XP before SP1) the plain one.
    constexpr DWORD SEARCH_APPLICATION_DIR = 0x00000200;  // LOAD_LIBRARY_SEARCH_APPLICATION_DIR
    constexpr DWORD SEARCH_SYSTEM32 = 0x00000800;         // LOAD_LIBRARY_SEARCH_SYSTEM32
    if (kernel32_export("AddDllDirectory") != nullptr)
        return reinterpret_cast<void*>(
            LoadLibraryExA(file, nullptr, SEARCH_APPLICATION_DIR | SEARCH_SYSTEM32));
    const auto set_dll_directory =
        reinterpret_cast<set_dll_directory_fn>(kernel32_export("SetDllDirectoryA"));
    if (set_dll_directory != nullptr) set_dll_directory("");
    return reinterpret_cast<void*>(LoadLibraryA(file));
}

void* live_machine::find_export(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void live_machine::close_library(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

int32_t live_cpu_count() {
    // The processors of the process's group: as many as an affinity mask has bits at most.
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return static_cast<int32_t>(system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1);
}

// The ring-0 library reaches its driver through handles of its own, not through the C
// runtime's descriptors, and a pipe closed by its reader makes a write fail (Windows has no
// SIGPIPE): nothing to guard.
bool guard_standard_streams() { return true; }

bool standard_input_was_closed() { return false; }
