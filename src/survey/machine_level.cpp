// The level line of a machine.
#include "survey/machine_level.h"

#include "survey/cpu_list.h"
#include "survey/levels.h"

// Rates the machine by the features its kinds share: kinds at levels 4 and 3 give 3, which meets
// target 3 but not 4.
std::string machine_level_text(const std::vector<kind_features>& kinds, int target, bool& met) {
    const feature_words shared = shared_features(kinds);
    met = target == 0 || x86_64_level(shared) >= target;
    std::string text = level_text(shared, target);
    // A lone kind's own level would only repeat the shared one.
    if (kinds.size() < 2) return text;
    for (size_t k = 0; k < kinds.size(); ++k)
        text += "; kind " + std::to_string(k) + " (CPUs " + cpu_list_text(kinds[k].cpus) +
                "): " + level_text(kinds[k].features, target);
    return text;
}
