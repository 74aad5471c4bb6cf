// One MSR over the CPUs of a machine, grouped by value.
#include "survey/msr_values.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "survey/cpu_list.h"

std::vector<msr_value_group> group_msr_values(std::vector<cpu_msr_value> values) {
    std::sort(values.begin(), values.end(),
              [](const cpu_msr_value& a, const cpu_msr_value& b) { return a.cpu < b.cpu; });
    std::vector<msr_value_group> groups;
    std::map<uint64_t, size_t> group_of;  // value -> its place in groups
    for (const cpu_msr_value& v : values) {
        const auto found = group_of.emplace(v.value, groups.size());
        if (found.second) groups.push_back(msr_value_group{v.value, {}});
        groups[found.first->second].cpus.push_back(v.cpu);
    }
    return groups;
}

std::string msr_group_line(uint32_t index, const msr_value_group& group) {
    char value[40];
    std::snprintf(value, sizeof value, ": 0x%016llX\n",
                  static_cast<unsigned long long>(group.value));
    char head[32];
    std::snprintf(head, sizeof head, "MSR 0x%08X CPUs ", index);
    return head + cpu_list_text(group.cpus) + value;
}

void recorded_msr_values(const machine_file& file, uint32_t index,
                         std::vector<cpu_msr_value>& values, std::vector<uint32_t>& missing) {
    values.clear();
    missing.clear();
    for (const auto& cpu : file.cpus) {
        const auto line = cpu.second.msrs.find(index);
        if (line == cpu.second.msrs.end() || line->second.empty())
            missing.push_back(cpu.first);
        else
            values.push_back(cpu_msr_value{cpu.first, line->second.front()});
    }
}

bool has_msr_values(const machine_file& file) {
    for (const auto& cpu : file.cpus)
        if (!cpu.second.msrs.empty()) return true;
    return false;
}
