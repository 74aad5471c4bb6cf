// The recorded machine as the reader fills it: each CPU's leaves and MSRs, the ring-0
// library, the clock; the reader's error and its limits. Read by the reader's parts below its
// entry points (machine_file.h) and by the recorded machine (recorded.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hw/machine.h"

// The leaves of one CPU in key order (leaf << 32 | subleaf, see leaf_key): an array, cheap to
// fill from a dump that lists its leaves in ascending order as `cpuid -r` does. A leaf that
// comes out of order waits aside until seal() puts it in its place; find, at and the
// iteration see the array only, so the reader seals every table before it returns.
class leaf_table {
public:
    using value_type = std::pair<uint64_t, cpuid_regs>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return sorted_.begin(); }
    const_iterator end() const { return sorted_.end(); }
    size_t size() const { return sorted_.size() + aside_.size(); }
    bool empty() const { return size() == 0; }
    const_iterator find(uint64_t key) const;
    const cpuid_regs& at(uint64_t key) const;  // std::out_of_range when there is none
    size_t count(uint64_t key) const { return find(key) == end() ? 0 : 1; }

    // The leaf a key already has, and the line it was read on.
    struct first_line {
        const cpuid_regs* regs = nullptr;
        uint64_t line = 0;
    };

    // Adds a leaf read on `line`; false when the key is there already, with `first` set to
    // the leaf the table holds for it.
    bool add(uint64_t key, const cpuid_regs& value, uint64_t line, first_line& first) {
        if (!sorted_.empty() && key <= sorted_.back().first)
            return add_out_of_order(key, value, line, first);
        if (line != next_line_) start_run(line);
        ++next_line_;
        sorted_.emplace_back(key, value);
        return true;
    }
    // Room for n leaves: a dump lists the same leaves for every CPU, so the previous CPU's
    // count is a good guess of the next one's.
    void reserve(size_t n) { sorted_.reserve(n); }
    // Puts the leaves read out of order in their place and forgets the lines they were read on.
    void seal();

private:
    bool add_out_of_order(uint64_t key, const cpuid_regs& value, uint64_t line, first_line& first);
    uint64_t line_of(size_t index) const;
    void start_run(uint64_t line);

    // Leaves of sorted_ from `index` on were read on consecutive lines from `line` on, up to
    // the next run's (the reader's input holds fewer than 2^32 lines). A dump lists a CPU's
    // leaves on consecutive lines, so there are few runs: the line of each leaf, kept at
    // almost no cost, while the file is read.
    struct run {
        uint32_t index;
        uint32_t line;
    };

    std::vector<value_type> sorted_;
    uint32_t first_run_line_ = 0;  // the line of the run from index 0 on
    std::vector<run> runs_;        // the runs after it
    uint64_t next_line_ = 0;       // the line that continues the last run
    // Keys below sorted_.back()'s, not in sorted_, with the line they were read on.
    std::map<uint64_t, std::pair<cpuid_regs, uint32_t>> aside_;
};

// The values of one msr line, in the order the line lists them: what successive reads of
// the register return. A view of its table's values, good while the table is unchanged.
class msr_line_values {
public:
    using value_type = uint64_t;
    using const_iterator = const uint64_t*;
    using iterator = const_iterator;

    msr_line_values() = default;
    msr_line_values(const uint64_t* first, size_t size) : first_(first), size_(size) {}
    const_iterator begin() const { return first_; }
    const_iterator end() const { return first_ + size_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint64_t operator[](size_t i) const { return first_[i]; }
    uint64_t front() const { return first_[0]; }

private:
    const uint64_t* first_ = nullptr;
    size_t size_ = 0;
};

bool operator==(const msr_line_values& a, const msr_line_values& b);
bool operator==(const msr_line_values& a, const std::vector<uint64_t>& b);

// The msr lines of one CPU in index order. The lines in an array, as the leaves are, and the
// values of all in one more: a recording holds a score of lines for every CPU, nearly all of
// one value, and a map node and an array for each cost more than reading the line.
class msr_table {
public:
    // One line: the register and its values.
    struct line {
        uint32_t index;
        msr_line_values values;
    };

    size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    line operator[](size_t i) const;  // the i-th line in index order
    // The values of MSR `index`; none when the table has no line for it (a line has one
    // value at least).
    msr_line_values values(uint32_t index) const;
    size_t count(uint32_t index) const { return values(index).empty() ? 0 : 1; }

    // Adds the line of MSR `index`, with one value at least; false, and the table as it
    // was, when it holds one for `index` already.
    bool add(uint32_t index, const uint64_t* values, size_t count);
    bool add(uint32_t index, const std::vector<uint64_t>& values) {
        return add(index, values.data(), values.size());
    }
    // Room for n lines of one value each: a recording has the same registers on every CPU.
    void reserve(size_t n) {
        lines_.reserve(n);
        values_.reserve(n);
    }
    void clear() {
        lines_.clear();
        values_.clear();
    }

    // The same lines with the same values, whatever the order they were read in.
    bool operator==(const msr_table& other) const;
    bool operator!=(const msr_table& other) const { return !(*this == other); }

private:
    struct entry {
        uint32_t index;
        uint32_t first;  // of its values in values_
        uint32_t count;
    };
    std::vector<entry>::const_iterator lower_bound(uint32_t index) const;

    std::vector<entry> lines_;      // by index
    std::vector<uint64_t> values_;  // each line's values, the lines in the order they came
};

struct recorded_cpu {
    leaf_table leaves;
    msr_table msrs;
};

// What the reader tells of an input it read, for standard error: a line and what of it.
struct machine_file_note {
    uint64_t line;
    std::string text;
};

struct machine_file {
    std::map<uint32_t, recorded_cpu> cpus;
    bool no_cpuid = false;
    double tsc_mhz = 1000.0;
    bool tsc_mhz_given = false;  // by a tsc-mhz line, rather than the default
    uint64_t tsc_start = 0;
    int32_t platform = 2;
    bool ring0_absent = false;
    std::set<std::string> ring0_missing;
    int32_t ring0_init = 0;
    int32_t ring0_iopl = 0;
    std::map<uint8_t, uint8_t> cyrix;
    bool trace = false;
    std::vector<machine_file_note> notes;
};

struct machine_file_error {
    uint64_t line;  // 0: the file itself could not be read
    std::string reason;
    std::string entry{};  // the file of a directory the fault is in ("pu3"); "" for a file
};

// The largest input the reader takes: a recording of a 1024-CPU machine with its MSRs is
// a few MB. The same limit holds for files, standard input, pipes and devices.
constexpr uint64_t MACHINE_FILE_MAX_BYTES = 256ULL << 20;
// The longest line the reader takes, its line end not counted.
constexpr size_t MACHINE_FILE_MAX_LINE = 1U << 20;

inline uint64_t leaf_key(uint32_t leaf, uint32_t subleaf) {
    return static_cast<uint64_t>(leaf) << 32 | subleaf;
}
