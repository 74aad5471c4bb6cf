// The feature registers of one CPU (feature_names.h lists them), read from its leaves where
// the leaf counts say they exist: a leaf above its range's maximum, or leaf 7 sub-leaf 1 above
// the highest sub-leaf that leaf 7 sub-leaf 0 gives, holds no feature.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "hw/machine.h"
#include "ident/feature_names.h"

struct feature_words {
    std::array<uint32_t, FEATURE_REGISTER_COUNT> words{};

    bool has(feature_bit b) const { return (words[b.word] >> b.bit & 1) != 0; }
};

// What a CPU answers for a leaf and sub-leaf.
using cpuid_answer = std::function<cpuid_regs(uint32_t leaf, uint32_t subleaf)>;

feature_words decode_feature_words(const cpuid_answer& cpuid);

// The bits both have.
feature_words common_features(const feature_words& a, const feature_words& b);
