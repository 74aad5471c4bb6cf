// pyxite-replay --rdmsr: one MSR on every CPU, grouped by value, with a verdict in the exit
// status. A recording is read from its msr lines; this machine through the ring-0 library on
// each CPU in turn. A CPU that cannot be read is named with the cause and the others are
// still read; where MSR access fails altogether, the library's hint is the one line said.
#include "driver/rdmsr_mode.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "driver/machine_source.h"
#include "hw/ioperm_exports.h"
#include "record/msr_reader.h"
#include "replay/machine_file.h"
#include "state/exit_codes.h"
#include "survey/msr_values.h"

namespace {

void say_not_read(uint32_t index, uint32_t cpu, const char* cause) {
    std::fprintf(stderr, "pyxite-replay: cannot read MSR 0x%X on CPU %u: %s\n", index, cpu, cause);
}

// Prints the lines of one register, all at once; true when the CPUs read hold one value.
// `lines` is a buffer kept from register to register: one may differ on every CPU.
bool print_groups(uint32_t index, const std::vector<cpu_msr_value>& values, std::string& lines) {
    const msr_grouping grouping = group_msr_values(values);
    lines.clear();
    for (const msr_value_group& group : grouping.groups)
        append_msr_group_line(lines, index, grouping, group);
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return grouping.groups.size() <= 1;
}

int verdict(bool all_read, bool all_agree) {
    if (!all_read) return EXIT_MSR_FAILED;
    return all_agree ? EXIT_DONE : EXIT_MSRS_DIFFER;
}

int rdmsr_recorded(const std::vector<uint32_t>& indices, const char* path) {
    machine_file file;
    if (!load_machine_or_say(path, file, RECORD_EVERYTHING)) return EXIT_BAD_MACHINE;
    // Said once, not for every CPU and register.
    if (!has_msr_values(file)) {
        std::fprintf(stderr,
                     "pyxite-replay: %s has no msr lines (recorded without MSR access, or "
                     "CPUID only): no MSR was read\n",
                     machine_source_name(path).c_str());
        return EXIT_MSR_FAILED;
    }
    bool all_read = true;
    bool all_agree = true;
    std::vector<cpu_msr_value> values;
    std::vector<uint32_t> missing;
    std::string lines;
    for (const uint32_t index : indices) {
        recorded_msr_values(file, index, values, missing);
        for (const uint32_t cpu : missing)
            say_not_read(index, cpu, "no msr line for it in the recording");
        all_read = all_read && missing.empty();
        all_agree = print_groups(index, values, lines) && all_agree;
    }
    return verdict(all_read, all_agree);
}

int rdmsr_live(const std::vector<uint32_t>& indices) {
    std::vector<cpu_msr_reads> reads;
    switch (read_live_msrs(indices, reads)) {
        case MSR_READER_DONE:
            break;
        case MSR_READER_NO_LIBRARY:
            std::fprintf(stderr, "pyxite-replay: the ring-0 library cannot be loaded (%s)\n",
                         IOPERM_LIBRARY_FILE);
            return EXIT_MSR_FAILED;
        case MSR_READER_NO_ACCESS:
            // Our library has said why on standard error; a user's ioperm.dll says nothing.
            if (!IOPERM_TELLS_MSR_FAILURES)
                std::fprintf(stderr, "pyxite-replay: the ring-0 library's start failed\n");
            return EXIT_MSR_FAILED;
        default:
            std::fprintf(stderr, "pyxite-replay: no CPU could be pinned, no MSR read\n");
            return EXIT_MSR_FAILED;
    }
    bool all_read = true;
    bool all_agree = true;
    std::string lines;
    for (size_t i = 0; i < indices.size(); ++i) {
        std::vector<cpu_msr_value> values;
        for (const cpu_msr_reads& r : reads) {
            const auto cpu = static_cast<uint32_t>(r.cpu);
            if (r.not_pinned.empty() && r.errors[i] == 0) {
                values.push_back(cpu_msr_value{cpu, r.values[i]});
                continue;
            }
            say_not_read(indices[i], cpu,
                         r.not_pinned.empty() ? std::strerror(r.errors[i]) : r.not_pinned.c_str());
            all_read = false;
        }
        all_agree = print_groups(indices[i], values, lines) && all_agree;
    }
    return verdict(all_read, all_agree);
}

}  // namespace

int run_rdmsr_mode(const std::vector<uint32_t>& indices, const char* path) {
    return path != nullptr ? rdmsr_recorded(indices, path) : rdmsr_live(indices);
}
