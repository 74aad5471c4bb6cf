// The line of each CPU's section header, by CPU, as the readers keep it to refuse or explain a
// second header for a CPU. Dumps head their sections in ascending CPU order: those headers go
// at the end of an array, without a node of their own each; a header out of that order waits
// aside in a map.
#pragma once
#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

class header_lines {
public:
    // The line of `cpu`'s header; 0 when it has none.
    uint64_t find(uint32_t cpu) const {
        if (!in_order_.empty() && cpu <= in_order_.back().cpu) {
            const auto it = std::lower_bound(in_order_.begin(), in_order_.end(), cpu,
                                             [](const header& h, uint32_t c) { return h.cpu < c; });
            if (it->cpu == cpu) return it->line;
        }
        const auto it = aside_.find(cpu);
        return it == aside_.end() ? 0 : it->second;
    }

    // Records the header of a CPU that has none yet, on `line` (1 or more).
    void add(uint32_t cpu, uint64_t line) {
        if (!in_order_.empty() && cpu <= in_order_.back().cpu) {
            aside_.emplace(cpu, line);
            return;
        }
        if (in_order_.empty()) in_order_.reserve(16);  // a small machine's at once
        in_order_.push_back({cpu, line});
    }

private:
    struct header {
        uint32_t cpu;
        uint64_t line;
    };
    std::vector<header> in_order_;        // ascending CPUs
    std::map<uint32_t, uint64_t> aside_;  // those below in_order_'s last when they came
};
