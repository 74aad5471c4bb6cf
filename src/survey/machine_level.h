// A machine's level as --level prints it after "FILE: ": the level of the features all its
// kinds share, then, where there are several kinds, each kind's
// ("x86-64-v3 (v4 lacks avx512f); kind 0 (CPUs 0-7): x86-64-v4; kind 1 (CPUs 8-15): x86-64-v3
// (v4 lacks avx512f)").
#pragma once
#include <string>
#include <vector>

#include "survey/machine_features.h"

// `target` as level_text takes it. `met` tells whether every kind meets the target (for
// target 0, always).
std::string machine_level_text(const std::vector<kind_features>& kinds, int target, bool& met);
