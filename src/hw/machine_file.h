// The recorded-machine file: a superset of `cpuid -r` output describing a processor,
// its MSRs, its ring-0 library and its clock.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hw/machine.h"

struct recorded_cpu {
    std::map<uint64_t, cpuid_regs> leaves;  // key: leaf << 32 | subleaf
    std::map<uint32_t, std::vector<uint64_t>> msrs;
};

struct machine_file {
    std::map<uint32_t, recorded_cpu> cpus;
    bool no_cpuid = false;
    double tsc_mhz = 1000.0;
    uint64_t tsc_start = 0;
    int32_t platform = 2;
    bool ring0_absent = false;
    std::set<std::string> ring0_missing;
    int32_t ring0_init = 0;
    int32_t ring0_iopl = 0;
    std::map<uint8_t, uint8_t> cyrix;
    bool trace = false;
};

struct machine_file_error {
    unsigned line;  // 0: the file itself could not be read
    std::string reason;
};

// Parses the text of a machine file; false with the first error otherwise.
bool parse_machine_text(const std::string& text, machine_file& out, machine_file_error& error);
bool read_machine_file(const char* path, machine_file& out, machine_file_error& error);

inline uint64_t leaf_key(uint32_t leaf, uint32_t subleaf) {
    return static_cast<uint64_t>(leaf) << 32 | subleaf;
}
