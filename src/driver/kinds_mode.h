// pyxite-replay --kinds [FILE]: the kinds of a machine's CPUs, one line each.
#pragma once

// Prints the kinds of the machine at `path` (null: this one, its CPUID leaves read in memory).
// 0, or EXIT_BAD_MACHINE with one line on stderr when the machine cannot be read.
int run_kinds_mode(const char* path);
