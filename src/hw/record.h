// Recording a machine: the CPUID leaves of every logical CPU, and the MSRs the report reads
// where the ring-0 library gives access, written as a recorded-machine file (the `cpuid -r`
// line form). Recording reads only; it never writes an MSR.
#pragma once
#include <cstdint>
#include <cstdio>

// Writes the machine behind hw() to `out`: one section for each logical CPU from 0 to
// cpu_count - 1 that the process can be pinned to. Returns the number of CPUs written.
int32_t record_machine(std::FILE* out, int32_t cpu_count);

// pyxite-replay --record [FILE]: records the processor the program runs on into FILE, or
// to standard output when `path` is null. Returns the exit status: 0, or 2 when the file
// cannot be written or no CPU could be pinned.
int record_live_machine(const char* path);
