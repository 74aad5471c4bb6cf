// pyxite-replay --compare A [B].
#include <cstdio>
#include <string>
#include <vector>

#include "driver/feature_modes.h"
#include "driver/machine_source.h"
#include "state/exit_codes.h"
#include "survey/compare.h"
#include "survey/machine_features.h"

// Loads two machines by their CPUID leaves, derives the features of each one's kinds and prints
// the lines in which they differ. The exit status rests on whether there were such lines.
int run_compare_mode(int argc, char** argv, const replay_options& options) {
    // B omitted: this machine.
    const char* paths[2] = {argv[options.first_operand], options.first_operand + 1 < argc
                                                             ? argv[options.first_operand + 1]
                                                             : nullptr};
    std::vector<kind_features> kinds[2];
    for (int m = 0; m < 2; ++m) {
        machine_file file;
        // A machine that fails ends the run at once: a bad A leaves B unread, and no differences
        // are printed.
        if (!load_machine_or_say(paths[m], file, RECORD_CPUID_ONLY)) return EXIT_BAD_MACHINE;
        kinds[m] = machine_features(file);
    }
    // The order counts: swapping A and B would swap the - and + lines.
    const std::vector<std::string> lines = machine_differences(
        kinds[0], kinds[1], machine_source_name(paths[0]), machine_source_name(paths[1]));
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return lines.empty() ? EXIT_DONE : EXIT_DIFFERENT;
}
