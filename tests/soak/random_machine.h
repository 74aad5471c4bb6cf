// Random but well-formed recorded machines, and random command lines to run them with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct soak_case {
    std::string machine;            // the text of a machine file
    std::vector<std::string> args;  // the arguments after the machine file
};

// The case of one seed: the same seed always gives the same case.
soak_case random_case(uint64_t seed);

// The seed of case `index` of a run seeded with `run_seed`.
uint64_t case_seed(uint64_t run_seed, uint64_t index);
