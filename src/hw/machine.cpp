// The process's machine (hw/process_machine.h).
#include <cstdio>
#include <cstdlib>

#include "hw/process_machine.h"

namespace {
machine* current = nullptr;
}

void use_machine(machine& m) { current = &m; }

machine& hw() {
    if (current == nullptr) {
        // Not an assert: the check holds in every build type.
        std::fputs("hw(): the process's machine is not set (no use_machine call)\n", stderr);
        std::abort();
    }
    return *current;
}
