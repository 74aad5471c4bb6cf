// One MSR over the CPUs of a machine, grouped by value.
#include "survey/msr_values.h"

#include <algorithm>
#include <cstring>

#include "state/report_text.h"  // hex_pairs
#include "survey/cpu_list.h"

namespace {

// `v` as `digits` (an even number) upper-case hexadecimal digits, zero-padded ("%0*llX"), at
// `out`, a byte at a time. A machine of many CPUs whose register differs on each prints a
// line per CPU: formatting by hand keeps that cheaper than reading the recording.
void put_hex(char* out, uint64_t v, int digits) {
    for (int i = digits - 2; i >= 0; i -= 2, v >>= 8)
        std::memcpy(out + i, hex_pairs.digits[v & 0xFF], 2);
}

}  // namespace

msr_grouping group_msr_values(std::vector<cpu_msr_value> values) {
    // By value, then CPU: the CPUs of each value in one run, ascending.
    std::sort(values.begin(), values.end(), [](const cpu_msr_value& a, const cpu_msr_value& b) {
        return a.value != b.value ? a.value < b.value : a.cpu < b.cpu;
    });
    msr_grouping grouping;
    grouping.cpus.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (i == 0 || values[i].value != values[i - 1].value)
            grouping.groups.push_back(msr_value_group{values[i].value, i, 0});
        ++grouping.groups.back().count;
        grouping.cpus.push_back(values[i].cpu);
    }
    const std::vector<uint32_t>& cpus = grouping.cpus;
    std::sort(grouping.groups.begin(), grouping.groups.end(),
              [&cpus](const msr_value_group& a, const msr_value_group& b) {
                  return cpus[a.first] < cpus[b.first];
              });
    return grouping;
}

void append_msr_group_line(std::string& out, uint32_t index, const msr_grouping& grouping,
                           const msr_value_group& group) {
    char head[] = "MSR 0x________ CPUs ";
    put_hex(head + 6, index, 8);
    char tail[] = ": 0x________________\n";
    put_hex(tail + 4, group.value, 16);
    out.append(head, sizeof head - 1);
    append_cpu_list(out, grouping.cpus.data() + group.first, group.count);
    out.append(tail, sizeof tail - 1);
}

std::string msr_group_line(uint32_t index, const msr_grouping& grouping,
                           const msr_value_group& group) {
    std::string line;
    append_msr_group_line(line, index, grouping, group);
    return line;
}

void recorded_msr_values(const machine_file& file, uint32_t index,
                         std::vector<cpu_msr_value>& values, std::vector<uint32_t>& missing) {
    values.clear();
    missing.clear();
    for (const auto& cpu : file.cpus) {
        const msr_line_values line = cpu.second.msrs.values(index);
        if (line.empty())
            missing.push_back(cpu.first);
        else
            values.push_back(cpu_msr_value{cpu.first, line.front()});
    }
}

bool has_msr_values(const machine_file& file) {
    for (const auto& cpu : file.cpus)
        if (!cpu.second.msrs.empty()) return true;
    return false;
}
