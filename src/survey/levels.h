// The x86-64 microarchitecture levels of the x86-64 psABI (x86-64-v2, v3, v4), decided as
// glibc decides which glibc-hwcaps directories a machine takes: every feature of the level's
// list and of the lists below it. The AVX and AVX-512 features count only with OSXSAVE (in
// the v3 list), as glibc takes them only where the OS has XSAVE enabled; a dump cannot show
// which state components the OS enabled in XCR0, so the OS may still hide AVX.
#pragma once
#include <string>
#include <vector>

#include "ident/feature_words.h"

constexpr int HIGHEST_LEVEL = 4;

// The highest level a CPU's features meet: 1 to 4, or 0 where it is not an x86-64 processor.
int x86_64_level(const feature_words& f);

// The features of the lists of levels 1 to `level` that the CPU lacks, in the lists' order.
std::vector<feature_bit> level_lacks(const feature_words& f, int level);

// The level as --level prints it for `target` (1 to 4; 0: the level above the one met):
// "x86-64-v3" where the target is met, else with what the target lacks:
// "x86-64-v3 (v4 lacks avx512f avx512bw)", "x86-64-v1 (v2 lacks cx16)",
// "not x86-64 (lacks lm)" (the baseline list), "not x86-64 (v3 lacks lm ...)".
std::string level_text(const feature_words& f, int target);

// The list of one level (1 to 4), as the psABI orders it; level 1 starts with long mode.
std::vector<feature_bit> level_list(int level);
