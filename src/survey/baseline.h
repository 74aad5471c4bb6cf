// The features every CPU of a set of machines has, as --baseline prints them: their names in
// the order of the feature registers (the unnamed ones by place), then the level they share:
// "fpu vme ... avx2 (x86-64-v3)".
#pragma once
#include <string>

#include "ident/feature_words.h"

std::string baseline_text(const feature_words& shared);
