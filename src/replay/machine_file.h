// The recorded-machine file: a superset of `cpuid -r` output describing a processor,
// its MSRs, its ring-0 library and its clock. The reader also takes the CPUID dumps of
// two other common forms (dump_forms.h), which describe CPUID only.
#pragma once
#include <string>

#include "replay/machine_types.h"
#include "replay/quoting.h"

// Where a fault is, as messages name it: "NAME:LINE", or "NAME/ENTRY:LINE" in a directory,
// NAME the input's name as given, escaped.
std::string fault_place(const char* path, const machine_file_error& error);

// Parses the text of a machine file; false with the first error otherwise.
bool parse_machine_text(const std::string& text, machine_file& out, machine_file_error& error);
// Reads the file at `path` ("-": standard input) as it streams in, or the directory of
// per-CPU files there (cpu_directory.h). No exception leaves it: running out of memory is an
// error like any other.
bool read_machine_file(const char* path, machine_file& out, machine_file_error& error);
