// pyxite-replay --baseline [FILE...].
#include <cstdio>
#include <string>

#include "driver/feature_modes.h"
#include "driver/machine_source.h"
#include "state/exit_codes.h"
#include "survey/baseline.h"
#include "survey/machine_features.h"

// Folds the shared features of each machine, loaded one at a time, into one running set and prints
// it as a single line only if every machine could be read.
int run_baseline_mode(int argc, char** argv, const replay_options& options) {
    feature_words shared;
    bool first = true;
    int status = EXIT_DONE;
    for_each_machine_path(argc, argv, options.first_operand, [&](const char* path) {
        machine_file file;
        if (!load_machine_or_say(path, file, RECORD_CPUID_ONLY)) {
            status = EXIT_BAD_MACHINE;
            // Going on after a failure gives each further unreadable file its own message too.
            return true;
        }
        const feature_words machine = shared_features(machine_features(file));
        // The first machine read is taken whole, as there is nothing yet to combine it with.
        shared = first ? machine : common_features(shared, machine);
        first = false;
        return true;
    });
    // A baseline without one of the machines would claim features it may lack.
    if (status != EXIT_DONE) return status;
    std::printf("%s\n", baseline_text(shared).c_str());
    return EXIT_DONE;
}
