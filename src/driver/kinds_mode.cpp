// The kinds mode.
#include "driver/kinds_mode.h"

#include <cstdio>
#include <string>

#include "driver/machine_source.h"
#include "replay/machine_file.h"
#include "state/exit_codes.h"
#include "survey/kinds.h"
#include "survey/kinds_text.h"

// Loads one machine's CPUID leaves, sorts its CPUs into kinds and prints a line for each, numbered
// from 0 in the order machine_kinds returns them.
int run_kinds_mode(const char* path) {
    machine_file file;
    if (!load_machine_or_say(path, file, RECORD_CPUID_ONLY)) return EXIT_BAD_MACHINE;
    const std::vector<cpu_kind> kinds = machine_kinds(file);
    for (size_t k = 0; k < kinds.size(); ++k) std::printf("%s\n", kind_line(kinds[k], k).c_str());
    return EXIT_DONE;
}
