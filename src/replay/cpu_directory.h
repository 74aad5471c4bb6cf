// Per-CPU directories as hwloc-gather-cpuid writes them: one file of CPUID answers a logical
// CPU, puN for CPU N, each line the inputs the writer set and the four registers answered:
//     # mask e[abcd]x => e[abcd]x
//     5 4 0 1 0 => 4122 1c0003f 3f 0
// Other files of the directory (hwloc-cpuid-info) are passed over. CPUID only, like the
// other dump forms.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/machine_types.h"

// Reads the directory at `path` into `out`: every puN file, in CPU order. False with the first
// fault, its file in error.entry.
bool read_cpu_directory(const char* path, machine_file& out, machine_file_error& error);

// One line of a puN file, its leaf stored in `cpu`: empty, or the reason it is refused.
std::string cpu_directory_line(std::string_view line, uint64_t number, recorded_cpu& cpu);
// The line at p as the writer puts it, read in place and its leaf stored in `cpu`: one blank
// between the words, every number 1 to 8 hexadecimal digits, the line feed right after the
// last. Its line feed; nullptr for any other line, and for a leaf given before, which
// cpu_directory_line then judges. The text holds a line feed after its last line, and a byte
// after that: the reader puts them after a file's bytes.
const char* quick_cpu_directory_line(const char* p, uint64_t number, recorded_cpu& cpu);

// The CPU that a directory entry's name gives: true with `cpu` for "puN" (N decimal, no
// leading zero, below 2^31); false with an empty `reason` for a name that is no puN (passed
// over), with a reason for one that begins "pu" and a digit but is no such number.
bool cpu_file_name(std::string_view name, uint32_t& cpu, std::string& reason);
