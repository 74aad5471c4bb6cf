// Reading MSRs on every CPU the process may use. The pinning is the recorder's: a CPU whose
// pin is refused (offline, outside the cpuset) is none of the process's; one the affinity
// call cannot name, or that the process is moved away from while reading it, is named with
// the cause. The library is bound and started as the recorder starts it: without the
// program's messages and without raising the I/O privilege level (no port is touched).
#include "record/msr_reader.h"

#include <utility>

#include "hw/hardware.h"
#include "hw/machine.h"
#include "record/cpu_visit.h"
#include "ring0/ring0.h"

namespace {

enum cpu_result : uint8_t { CPU_READ, CPU_NOT_ALLOWED, CPU_NOT_READ };

// Every index on one CPU, from the pin to the last read on that CPU.
cpu_result read_cpu(const hardware& h, int32_t cpu, const std::vector<uint32_t>& indices,
                    cpu_msr_reads& r) {
    r.cpu = cpu;
    r.values.assign(indices.size(), 0);
    r.errors.assign(indices.size(), 0);
    for (int attempt = 0; attempt < MAX_PIN_ATTEMPTS; ++attempt) {
        const int pinned = pin_to_cpu(h, cpu);
        if (pinned == 0) return CPU_NOT_ALLOWED;  // offline, or not in our cpuset
        if (pinned < 0) {
            r.not_pinned = "the affinity call cannot name this CPU";
            return CPU_NOT_READ;
        }
        if (!runs_on(h, cpu)) continue;
        for (size_t i = 0; i < indices.size(); ++i)
            r.errors[i] = checked_rdmsr(h, indices[i], r.values[i]);
        if (runs_on(h, cpu)) return CPU_READ;
    }
    r.values.assign(indices.size(), 0);
    r.errors.assign(indices.size(), 0);
    r.not_pinned = "the process was moved to another CPU " + std::to_string(MAX_PIN_ATTEMPTS) +
                   " times while reading it";
    return CPU_NOT_READ;
}

}  // namespace

int read_msrs_on_cpus(machine& m, ring0_library_t& lib, const std::vector<uint32_t>& indices,
                      int32_t cpu_count, std::vector<cpu_msr_reads>& reads) {
    reads.clear();
    const int opened = open_msr_access(m, lib);
    if (opened == MSR_ACCESS_NO_LIBRARY) return MSR_READER_NO_LIBRARY;
    if (opened == MSR_ACCESS_NO_START) return MSR_READER_NO_ACCESS;
    const hardware h{m, lib};
    for (int32_t cpu = 0; cpu < cpu_count; ++cpu) {
        cpu_msr_reads r;
        if (read_cpu(h, cpu, indices, r) != CPU_NOT_ALLOWED) reads.push_back(std::move(r));
    }
    stop_ring0_access(m, lib);
    return reads.empty() ? MSR_READER_NO_CPU : MSR_READER_DONE;
}
