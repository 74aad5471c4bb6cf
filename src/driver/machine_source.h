// Where a mode of pyxite-replay finds its machine: a machine file, standard input (-), or,
// where no file is given, the processor it runs on, recorded in memory as --record would
// record it, or its CPUID leaves alone (nothing is written).
#pragma once
#include <string>

#include "record/record.h"
#include "replay/machine_file.h"

// The machine's name as messages and documents show it: the file name as given, escaped;
// "this machine" for the processor it runs on (a null path).
std::string machine_source_name(const char* path);

// Reads the machine at `path` (null: this one, recorded as `scope` says) into `file`. 0 when
// it was read; otherwise EXIT_BAD_MACHINE, with the reason in `error` ("NAME:LINE: REASON",
// or what the recording could not do), which the caller prints.
// The reader's notes are printed on stderr.
int load_machine(const char* path, machine_file& file, std::string& error, record_scope scope);
// load_machine, its reason said on standard error ("pyxite-replay: REASON"): false when the
// machine could not be read.
bool load_machine_or_say(const char* path, machine_file& file, record_scope scope);

// Prints what the reader noted of the file at `path` on stderr, a line each.
void print_reader_notes(const char* path, const machine_file& file);

// The machines a mode reads, in turn: the FILEs from argv[first] on, or, where none is
// given, this machine (a null path). `visit(path)` returns whether to go on.
template <typename Visit>
void for_each_machine_path(int argc, char** argv, int first, Visit visit) {
    if (first >= argc) {
        visit(static_cast<const char*>(nullptr));
        return;
    }
    for (int i = first; i < argc; ++i)
        if (!visit(static_cast<const char*>(argv[i]))) return;
}
