// The ring-0 library of the live machine on Linux, linked into the program: a statically linked
// program cannot load a shared library (the loader it would need is the build machine's). The
// library's sources are part of the program; "loading" it by its file name gives a table of
// its exports, and an export is found in that table by name, as the dynamic loader would.
#include <cstring>

#include "hw/ioperm_library.h"
#include "hw/live.h"

namespace {

struct linked_export {
    const char* name;
    void* address;
};

template <typename F>
void* address_of(F* function) noexcept {
    return reinterpret_cast<void*>(function);
}

// In the order of ioperm_export_names.
const linked_export linked_exports[IOPERM_EXPORT_COUNT] = {
    {"detect_nt_platform", address_of(detect_nt_platform)},
    {"ioperm_init", address_of(ioperm_init)},
    {"ioperm_exit", address_of(ioperm_exit)},
    {"ioperm_extract_driver", address_of(ioperm_extract_driver)},
    {"ioperm_install_driver", address_of(ioperm_install_driver)},
    {"ioperm_uninstall_driver", address_of(ioperm_uninstall_driver)},
    {"ioperm", address_of(ioperm)},
    {"iopl", address_of(iopl)},
    {"kinp", address_of(kinp)},
    {"koutp", address_of(koutp)},
    {"rdmsr", address_of(rdmsr)},
    {"wrmsr", address_of(wrmsr)},
    {"mmapio", address_of(mmapio)},
    {"munmapio", address_of(munmapio)},
};

}  // namespace

void* live_machine::load_library(const char* file) {
    if (std::strcmp(file, IOPERM_LIBRARY_FILE) != 0) return nullptr;
    return const_cast<linked_export*>(linked_exports);
}

void* live_machine::find_export(void* module, const char* name) {
    if (module != linked_exports) return nullptr;
    for (const linked_export& e : linked_exports) {
        if (std::strcmp(e.name, name) == 0) return e.address;
    }
    return nullptr;
}

void live_machine::close_library(void*) {}
