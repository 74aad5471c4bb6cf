// The leaf table: leaves in key order in an array, those read out of order aside until
// seal(), and the line each was read on while the file is read. The msr table: the lines in
// index order in an array, their values in another.
#include "replay/machine_types.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

// A line number fits the 32 bits the leaf table keeps of it: every line takes a byte at least.
static_assert(MACHINE_FILE_MAX_BYTES < (1ULL << 32));

leaf_table::const_iterator leaf_table::find(uint64_t key) const {
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), key,
                                     [](const value_type& e, uint64_t k) { return e.first < k; });
    return it != sorted_.end() && it->first == key ? it : sorted_.end();
}

const cpuid_regs& leaf_table::at(uint64_t key) const {
    const auto it = find(key);
    if (it == end()) throw std::out_of_range("leaf_table::at");
    return it->second;
}

bool leaf_table::add_out_of_order(uint64_t key, const cpuid_regs& value, uint64_t line,
                                  first_line& first) {
    const auto it = find(key);
    if (it != sorted_.end()) {
        first = {&it->second, line_of(static_cast<size_t>(it - sorted_.begin()))};
        return false;
    }
    const auto placed = aside_.emplace(key, std::make_pair(value, static_cast<uint32_t>(line)));
    first = {&placed.first->second.first, placed.first->second.second};
    return placed.second;
}

void leaf_table::start_run(uint64_t line) {
    if (sorted_.empty())
        first_run_line_ = static_cast<uint32_t>(line);
    else
        runs_.push_back({static_cast<uint32_t>(sorted_.size()), static_cast<uint32_t>(line)});
    next_line_ = line;
}

uint64_t leaf_table::line_of(size_t index) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), index,
                                        [](size_t i, const run& r) { return i < r.index; });
    if (after == runs_.begin()) return first_run_line_ + index;
    const run& r = *(after - 1);
    return r.line + (index - r.index);
}

void leaf_table::seal() {
    std::vector<run>().swap(runs_);
    if (aside_.empty()) return;
    std::vector<value_type> all;
    all.reserve(size());
    auto next = sorted_.begin();
    for (const auto& entry : aside_) {
        for (; next != sorted_.end() && next->first < entry.first; ++next) all.push_back(*next);
        all.emplace_back(entry.first, entry.second.first);
    }
    all.insert(all.end(), next, sorted_.end());
    sorted_.swap(all);
    aside_.clear();
}

bool operator==(const msr_line_values& a, const msr_line_values& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const msr_line_values& a, const std::vector<uint64_t>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<msr_table::entry>::const_iterator msr_table::lower_bound(uint32_t index) const {
    return std::lower_bound(lines_.begin(), lines_.end(), index,
                            [](const entry& e, uint32_t i) { return e.index < i; });
}

msr_table::line msr_table::operator[](size_t i) const {
    const entry& e = lines_[i];
    return line{e.index, msr_line_values(values_.data() + e.first, e.count)};
}

msr_line_values msr_table::values(uint32_t index) const {
    const auto it = lower_bound(index);
    if (it == lines_.end() || it->index != index) return msr_line_values();
    return msr_line_values(values_.data() + it->first, it->count);
}

bool msr_table::add(uint32_t index, const uint64_t* values, size_t count) {
    // A recording lists most of a CPU's registers in ascending order: mostly an append.
    auto at = lines_.cend();
    if (!lines_.empty() && index <= lines_.back().index) {
        at = lower_bound(index);
        if (at->index == index) return false;
    }
    // Fewer than 2^32 values: each takes two bytes of the input at least.
    lines_.insert(
        at, entry{index, static_cast<uint32_t>(values_.size()), static_cast<uint32_t>(count)});
    values_.insert(values_.end(), values, values + count);
    return true;
}

bool msr_table::operator==(const msr_table& other) const {
    if (size() != other.size()) return false;
    for (size_t i = 0; i < size(); ++i) {
        const line a = (*this)[i];
        const line b = other[i];
        if (a.index != b.index || !(a.values == b.values)) return false;
    }
    return true;
}
