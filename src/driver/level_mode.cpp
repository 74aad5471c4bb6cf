// pyxite-replay --level[=vN] [FILE...].
#include <cstdio>
#include <string>

#include "driver/feature_modes.h"
#include "driver/machine_source.h"
#include "state/exit_codes.h"
#include "survey/machine_features.h"
#include "survey/machine_level.h"

// Judges the machines one by one against the level asked for and prints their level texts, while
// one status gathers the worst outcome of the run.
int run_level_mode(int argc, char** argv, const replay_options& options) {
    int status = EXIT_DONE;
    for_each_machine_path(argc, argv, options.first_operand, [&](const char* path) {
        machine_file file;
        if (!load_machine_or_say(path, file, RECORD_CPUID_ONLY)) {
            status = EXIT_BAD_MACHINE;
            return true;
        }
        bool met = false;
        const std::string text = machine_level_text(machine_features(file), options.level, met);
        // Level 0 means none was asked for, so even a met result is printed then.
        if (met && options.level != 0) return true;
        std::printf("%s: %s\n", machine_source_name(path).c_str(), text.c_str());
        // An unreadable machine outranks an unmet level, whichever comes first.
        if (!met && status == EXIT_DONE) status = EXIT_DIFFERENT;
        return true;
    });
    return status;
}
