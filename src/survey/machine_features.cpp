// The features of each kind of CPU.
#include "survey/machine_features.h"

// Decodes feature words once per kind, from the recorded answers of its lowest CPU, then
// intersects them into the features all kinds have.
std::vector<kind_features> machine_features(const machine_file& file) {
    return machine_features(file, machine_kinds(file));
}

std::vector<kind_features> machine_features(const machine_file& file,
                                            const std::vector<cpu_kind>& kinds) {
    std::vector<kind_features> out;
    for (const cpu_kind& kind : kinds) {
        kind_features k;
        const uint32_t cpu = kind.cpus.front();
        // Without CPUID the kind still gets its entry, with its CPUs and the features left as
        // constructed.
        if (!file.no_cpuid)
            k.features = decode_feature_words([&file, cpu](uint32_t leaf, uint32_t subleaf) {
                return recorded_cpuid(file, cpu, leaf, subleaf);
            });
        k.cpus = kind.cpus;
        out.push_back(std::move(k));
    }
    return out;
}

feature_words shared_features(const std::vector<kind_features>& kinds) {
    if (kinds.empty()) return feature_words();
    // Seeded from a real kind, since intersecting from an empty set would leave nothing shared.
    feature_words shared = kinds.front().features;
    for (const kind_features& k : kinds) shared = common_features(shared, k.features);
    return shared;
}
