// pyxite-replay --rdmsr INDEX[,INDEX...] [FILE]: each MSR on every CPU, grouped by value.
#pragma once
#include <cstdint>
#include <vector>

// Prints, for each index in the order given, one line per distinct value with the CPUs that
// hold it: from the recording at `path` ("-": standard input), or, for a null path, read on
// every CPU the process may use on this machine. Returns the exit status: 0 when every CPU
// was read and they agree, EXIT_MSRS_DIFFER when every CPU was read and they do not,
// EXIT_MSR_FAILED when a CPU could not be read (each such CPU is named on standard error,
// the others are still printed), EXIT_BAD_MACHINE for a FILE that cannot be read.
int run_rdmsr_mode(const std::vector<uint32_t>& indices, const char* path);
