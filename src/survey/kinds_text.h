// The lines of pyxite-replay --kinds: one a kind, its CPUs as ranges, its core type where
// leaf 0x1A tells one, and the leaves in which it differs from kind 0.
#pragma once
#include <cstddef>
#include <string>

#include "survey/kinds.h"

// "kind 1: CPUs 16-23 (8), core type 0x20 (Atom); differs from kind 0 in leaves 0x2 0x4",
// without a line end.
std::string kind_line(const cpu_kind& kind, size_t number);
