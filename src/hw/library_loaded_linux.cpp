// The ring-0 library of the live machine on Linux, loaded at run time by the dynamic loader.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "hw/live.h"

// Where the install tree keeps the ring-0 library, relative to the executables' directory.
#ifndef PYXITE_LIBDIR_FROM_BINDIR
#define PYXITE_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {

enum class directory_found { FOUND, NO_LINK, NOT_A_PATH };

// The directory of the running executable, from the kernel's own link. NO_LINK where there is
// no such link (no /proc), NOT_A_PATH where the link names no file: a program run from a
// descriptor (a memfd through fexecve reads "/memfd:NAME (deleted)"), or one whose file was
// removed since it started.
directory_found executable_directory(char (&dir)[PATH_MAX]) {
    const ssize_t n = readlink("/proc/self/exe", dir, sizeof dir - 1);
    if (n <= 0) return directory_found::NO_LINK;
    dir[n] = '\0';
    struct stat st;
    if (dir[0] != '/' || stat(dir, &st) != 0) return directory_found::NOT_A_PATH;
    *std::strrchr(dir, '/') = '\0';
    return directory_found::FOUND;
}

}  // namespace

void* live_machine::load_library(const char* file) {
    // By absolute path only: beside the executable, then in the install tree's library
    // directory. A bare name would let LD_LIBRARY_PATH (an empty entry of it meaning the
    // current directory) choose the library that runs as root.
    char dir[PATH_MAX];
    const directory_found found = executable_directory(dir);
    if (found == directory_found::NO_LINK) {
        std::fprintf(stderr,
                     "%s: hint: %s not loaded: /proc/self/exe does not tell where the "
                     "program is\n",
                     program_invocation_short_name, file);
        return nullptr;
    }
    if (found == directory_found::NOT_A_PATH) {
        std::fprintf(stderr,
                     "%s: hint: %s not loaded: the program cannot tell its own directory (run "
                     "from a descriptor)\n",
                     program_invocation_short_name, file);
        return nullptr;
    }
    // The loader's message of a library that is there but did not load (not an ELF file,
    // a missing dependency, no memory to map it): it says more than "not found".
    char failure[512] = "";
    for (const char* subdirectory : {"", "/" PYXITE_LIBDIR_FROM_BINDIR}) {
        char path[PATH_MAX];
        const int n = std::snprintf(path, sizeof path, "%s%s/%s", dir, subdirectory, file);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path) continue;
        void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (module != nullptr) return module;
        const char* why = dlerror();
        if (why != nullptr && !(access(path, F_OK) != 0 && errno == ENOENT))
            std::snprintf(failure, sizeof failure, "%s", why);
    }
    if (failure[0] != '\0')
        std::fprintf(stderr, "%s: hint: %s not loaded: %s\n", program_invocation_short_name, file,
                     failure);
    else
        std::fprintf(stderr, "%s: hint: %s not found: looked in %s and %s/%s\n",
                     program_invocation_short_name, file, dir, dir, PYXITE_LIBDIR_FROM_BINDIR);
    return nullptr;
}

void* live_machine::find_export(void* module, const char* name) { return dlsym(module, name); }

void live_machine::close_library(void* module) { dlclose(module); }
