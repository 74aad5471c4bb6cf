// The features of each kind of a machine's CPUs (kinds.h), read from the first CPU of the
// kind as the replay answers it.
#pragma once
#include <cstdint>
#include <vector>

#include "ident/feature_words.h"
#include "replay/machine_file.h"
#include "survey/kinds.h"

struct kind_features {
    std::vector<uint32_t> cpus;  // ascending
    feature_words features;
};

// One entry per kind, in the kinds' order. A file of a processor without CPUID has one kind
// without features.
std::vector<kind_features> machine_features(const machine_file& file);
// The same for the kinds machine_kinds(file) found.
std::vector<kind_features> machine_features(const machine_file& file,
                                            const std::vector<cpu_kind>& kinds);

// The features every kind has.
feature_words shared_features(const std::vector<kind_features>& kinds);
