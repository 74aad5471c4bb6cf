// What differs between the features of two machines, as --compare A B prints it: the named
// features A has and B lacks ("- avx2"), then the named ones B has and A lacks ("+ avx512f"),
// then the other differing bits of the feature registers, by place ("- 0x7.0:ebx[6]"), each
// group in the order of the feature registers.
#pragma once
#include <string>
#include <vector>

#include "ident/feature_words.h"
#include "survey/machine_features.h"

// The lines for two CPUs; none where their features are equal.
std::vector<std::string> feature_differences(const feature_words& a, const feature_words& b);

// The lines for two machines: kind by kind where both have the same number of kinds (each
// line after "kind N: " where there are several), else one line that says so
// ("A has 2 kinds of CPU, B has 1: compared by the features all CPUs of each have") and the
// lines of those shared features. `a_name` and `b_name` are the machines as messages name them.
std::vector<std::string> machine_differences(const std::vector<kind_features>& a,
                                             const std::vector<kind_features>& b,
                                             const std::string& a_name, const std::string& b_name);
