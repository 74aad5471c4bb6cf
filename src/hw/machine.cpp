/*
 * Keeps a non-owning pointer to the machine in use; use_machine must run before hw().
 */
#include "hw/machine.h"

namespace {
machine* current = nullptr;
}

void use_machine(machine& m) { current = &m; }

machine& hw() { return *current; }
