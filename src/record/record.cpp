// Recording a machine. Each logical CPU in turn is pinned, then written as one `CPU N:`
// section: every standard leaf up to the highest one leaf 0 announces, every extended leaf
// up to the highest one leaf 0x80000000 announces, each leaf that has subleaves walked to
// its documented end; then, where the ring-0 library opens the msr device and the CPU has
// MSRs, one `msr` line for each register the report reads and each one --msr adds. Before
// the sections, the rate of the time-stamp counter.
//
// A section is what that CPU answered, or it is not written: it is built in memory and kept
// only when the process ran on that CPU from before the first CPUID to after the last read
// (someone else may change the process's affinity meanwhile). An MSR read that failed is
// never written as a value.
#include "record/record.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "clocks/speed.h"
#include "hw/hardware.h"
#include "hw/machine.h"
#include "ident/identity.h"
#include "record/cpu_visit.h"
#include "ring0/ring0.h"
#include "state/cpu_state.h"
#include "state/quirk_registers.h"
#include "state/registers.h"
#include "state/text.h"

namespace {

// How the subleaves of a leaf are found.
enum subleaf_walk : uint8_t {
    WALK_TO_MAX_IN_EAX,     // subleaf 0 EAX is the highest subleaf
    WALK_TO_CACHE_TYPE_0,   // to the first subleaf whose EAX bits 4:0 (cache type) are 0
    WALK_TO_LEVEL_TYPE_0,   // to the first subleaf whose ECX bits 15:8 (level type) are 0
    WALK_TO_SGX_TYPE_0,     // 0 and 1, then to the first whose EAX bits 3:0 (type) are 0
    WALK_XSAVE_COMPONENTS,  // 0 and 1, then n for each state component n the CPU supports
    WALK_BITS_OF_EAX,       // 0, then n for each bit n from 1 up set in subleaf 0 EAX
    WALK_BITS_OF_EBX,       // 0, then n for each bit n from 1 up set in subleaf 0 EBX
    WALK_BITS_OF_EDX,       // 0, then n for each bit n from 1 up set in subleaf 0 EDX
};

struct subleaf_rule {
    uint32_t leaf;
    subleaf_walk walk;
};

// clang-format off
constexpr subleaf_rule subleaf_rules[] = {
    {0x00000004, WALK_TO_CACHE_TYPE_0},   // deterministic cache parameters
    {0x00000007, WALK_TO_MAX_IN_EAX},     // structured extended feature flags
    {0x0000000B, WALK_TO_LEVEL_TYPE_0},   // extended topology enumeration
    {0x0000000D, WALK_XSAVE_COMPONENTS},  // processor extended state enumeration
    {0x0000000F, WALK_BITS_OF_EDX},       // RDT monitoring: EDX bit n, resource type n
    {0x00000010, WALK_BITS_OF_EBX},       // RDT allocation: EBX bit n, resource type n
    {0x00000012, WALK_TO_SGX_TYPE_0},     // SGX capabilities, attributes, EPC sections
    {0x00000014, WALK_TO_MAX_IN_EAX},     // processor trace enumeration
    {0x00000017, WALK_TO_MAX_IN_EAX},     // SoC vendor attributes: EAX MaxSOCID_Index
    {0x00000018, WALK_TO_MAX_IN_EAX},     // deterministic address translation parameters
    {0x0000001D, WALK_TO_MAX_IN_EAX},     // tile information: EAX max_palette
    {0x0000001F, WALK_TO_LEVEL_TYPE_0},   // V2 extended topology enumeration
    {0x00000020, WALK_TO_MAX_IN_EAX},     // processor history reset
    {0x00000023, WALK_BITS_OF_EAX},       // architectural PMU extended: EAX valid subleaves
    {0x8000001D, WALK_TO_CACHE_TYPE_0},   // cache topology information
    {0x80000020, WALK_BITS_OF_EBX},       // platform QoS enforcement: EBX bit n, subleaf n
    {0x80000026, WALK_TO_LEVEL_TYPE_0},   // extended CPU topology
};
// clang-format on

// A walk that ends on a type field stops here at the latest, should the processor (or a
// hypervisor) never answer the terminating subleaf.
constexpr uint32_t MAX_SUBLEAVES = 256;

// XSAVE state components 2..62 have a subleaf of leaf 0xD each (bit 63 is reserved).
constexpr unsigned FIRST_XSAVE_COMPONENT = 2;
constexpr unsigned LAST_XSAVE_COMPONENT = 62;

const subleaf_rule* find_rule(uint32_t leaf) {
    for (const subleaf_rule& rule : subleaf_rules)
        if (rule.leaf == leaf) return &rule;
    return nullptr;
}

// One line of a section, longest: a leaf line of 78 characters.
using line_text = char[128];

cpuid_regs write_subleaf(const hardware& h, std::string& out, uint32_t leaf, uint32_t sub) {
    const cpuid_regs r = cpuid(h, leaf, sub);
    line_text line;
    std::snprintf(line, sizeof line,
                  "   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n", leaf, sub,
                  r.eax, r.ebx, r.ecx, r.edx);
    out += line;
    return r;
}

// Whether this subleaf is the last one of a walk that ends on a type field.
bool ends_walk(subleaf_walk walk, const cpuid_regs& r) {
    switch (walk) {
        case WALK_TO_CACHE_TYPE_0:
            return bits(r.eax, 4, 0) == 0;
        case WALK_TO_LEVEL_TYPE_0:
            return bits(r.ecx, 15, 8) == 0;
        case WALK_TO_SGX_TYPE_0:
            return bits(r.eax, 3, 0) == 0;
        default:
            return true;
    }
}

// Subleaves first..(the terminating one), at most up to MAX_SUBLEAVES - 1.
void write_until_end(const hardware& h, std::string& out, uint32_t leaf, subleaf_walk walk,
                     uint32_t first) {
    for (uint32_t sub = first; sub < MAX_SUBLEAVES; ++sub)
        if (ends_walk(walk, write_subleaf(h, out, leaf, sub))) return;
}

// Subleaf n for each bit n from 1 to 31 set in the bit map.
void write_mapped(const hardware& h, std::string& out, uint32_t leaf, uint32_t map) {
    for (unsigned n = 1; n < 32; ++n)
        if (bit(map, n) != 0) write_subleaf(h, out, leaf, n);
}

void write_leaf(const hardware& h, std::string& out, uint32_t leaf) {
    const subleaf_rule* rule = find_rule(leaf);
    const cpuid_regs first = write_subleaf(h, out, leaf, 0);
    if (rule == nullptr) return;
    switch (rule->walk) {
        case WALK_TO_MAX_IN_EAX:
            for (uint32_t sub = 1; sub <= first.eax && sub < MAX_SUBLEAVES; ++sub)
                write_subleaf(h, out, leaf, sub);
            break;
        case WALK_TO_CACHE_TYPE_0:
        case WALK_TO_LEVEL_TYPE_0:
            if (!ends_walk(rule->walk, first)) write_until_end(h, out, leaf, rule->walk, 1);
            break;
        case WALK_TO_SGX_TYPE_0:
            write_subleaf(h, out, leaf, 1);
            write_until_end(h, out, leaf, rule->walk, 2);
            break;
        case WALK_XSAVE_COMPONENTS: {
            const cpuid_regs second = write_subleaf(h, out, leaf, 1);
            // Subleaf 0 EDX:EAX: the user components XCR0 can enable; subleaf 1 EDX:ECX: the
            // supervisor components IA32_XSS can enable.
            const uint64_t components =
                (uint64_t{first.edx} << 32 | first.eax) | (uint64_t{second.edx} << 32 | second.ecx);
            for (unsigned n = FIRST_XSAVE_COMPONENT; n <= LAST_XSAVE_COMPONENT; ++n)
                if (bit(components, n) != 0) write_subleaf(h, out, leaf, n);
            break;
        }
        case WALK_BITS_OF_EAX:
            write_mapped(h, out, leaf, first.eax);
            break;
        case WALK_BITS_OF_EBX:
            write_mapped(h, out, leaf, first.ebx);
            break;
        case WALK_BITS_OF_EDX:
            write_mapped(h, out, leaf, first.edx);
            break;
    }
}

void write_leaves(const hardware& h, std::string& out) {
    const cpuid_regs leaf0 = cpuid(h, 0);
    for (uint32_t leaf = 0;; ++leaf) {
        write_leaf(h, out, leaf);
        if (leaf == leaf0.eax) break;
    }
    char vendor[12];
    const uint32_t vendor_regs[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
    registers_to_text(vendor_regs, 3, vendor);
    if (classify_vendor(vendor) == VENDOR_RISE && leaf0.eax < RISE_HIDDEN_LEAF)
        write_leaf(h, out, RISE_HIDDEN_LEAF);

    // Without extended leaves EAX holds no 0x8000xxxx value (often a standard leaf's data).
    const uint32_t max_ext = cpuid(h, 0x80000000).eax;
    if ((max_ext & 0x80000000) == 0) return;
    for (uint32_t leaf = 0x80000000;; ++leaf) {
        write_leaf(h, out, leaf);
        if (leaf == max_ext) break;
    }
}

bool cpu_has_msrs(const hardware& h) {
    if (cpuid(h, 0).eax < 1) return false;
    return bit(cpuid(h, 1).edx, EDX_MSR) != 0;
}

// What became of the MSRs of one CPU.
struct msr_outcome {
    int unread = 0;        // reads that failed for another reason than an absent register
    int unread_errno = 0;  // why the first of them failed
};

// The msr lines of the registers that could be read. The library reports a failed read
// through errno: EIO for a register the processor lacks, which the live program reads as 0
// too, so leaving it out records it exactly; any other cause (no device for this CPU, no
// descriptor left) loses the register, and a comment says which.
msr_outcome write_msrs(const hardware& h, std::string& out, const std::vector<uint32_t>& msrs) {
    std::string absent;
    std::string unread;
    msr_outcome outcome;
    for (const uint32_t index : msrs) {
        errno = 0;
        const uint64_t value = rdmsr(h, index);
        const int read_errno = errno;
        line_text line;
        if (read_errno == 0) {
            std::snprintf(line, sizeof line, "   msr 0x%08x = 0x%016llx\n", index,
                          static_cast<unsigned long long>(value));
            out += line;
            continue;
        }
        std::snprintf(line, sizeof line, " 0x%08x", index);
        if (read_errno == EIO) {
            absent += line;
            continue;
        }
        unread += line;
        if (outcome.unread++ == 0) outcome.unread_errno = read_errno;
    }
    if (!absent.empty()) out += "   # absent, read as 0:" + absent + "\n";
    if (!unread.empty())
        out += std::string("   # not read (") + std::strerror(outcome.unread_errno) +
               "):" + unread + "\n";
    return outcome;
}

// The counter's rate, measured as the report measures it, on the first CPU the process may
// use (CPU 0 where it is allowed): a replay of the recording prints the measured speed of
// the machine instead of the default rate's.
void write_tsc_rate(const hardware& h, std::string& out, int32_t cpu_count) {
    for (int32_t cpu = 0; cpu < cpu_count; ++cpu) {
        if (pin_to_cpu(h, cpu) <= 0) continue;
        if (cpuid(h, 0).eax < 1 || bit(cpuid(h, 1).edx, EDX_TSC) == 0) return;
        line_text line;
        std::snprintf(line, sizeof line, "tsc-mhz %.3f\n", measure_tsc_mhz(h));
        out += line;
        return;
    }
}

enum cpu_result : uint8_t { CPU_RECORDED, CPU_NOT_ALLOWED, CPU_MOVED, CPU_UNNAMED };

// The section of one CPU, begun again while the process is moved away from it.
cpu_result record_cpu(const hardware& h, int32_t cpu, bool msr_access,
                      const std::vector<uint32_t>& msr_list, std::string& section,
                      msr_outcome& msrs) {
    for (int attempt = 0; attempt < MAX_PIN_ATTEMPTS; ++attempt) {
        const int pinned = pin_to_cpu(h, cpu);
        if (pinned == 0) return CPU_NOT_ALLOWED;  // offline, or not in our cpuset
        if (pinned < 0) return CPU_UNNAMED;       // beyond what the affinity call can name
        if (!runs_on(h, cpu)) continue;
        line_text header;
        std::snprintf(header, sizeof header, "CPU %d:\n", cpu);
        section = header;
        write_leaves(h, section);
        msrs = msr_access && cpu_has_msrs(h) ? write_msrs(h, section, msr_list) : msr_outcome();
        if (runs_on(h, cpu)) return CPU_RECORDED;
    }
    return CPU_MOVED;
}

// The registers of each CPU's msr lines: the report's, then the extra ones not among them,
// each once (a second msr line for a register would make the file unreadable).
std::vector<uint32_t> msrs_to_record(const std::vector<uint32_t>& extra_msrs) {
    std::vector<uint32_t> msrs(recorded_msrs.begin(), recorded_msrs.end());
    for (const uint32_t index : extra_msrs)
        if (std::find(msrs.begin(), msrs.end(), index) == msrs.end()) msrs.push_back(index);
    return msrs;
}

}  // namespace

int record_machine(machine& m, ring0_library_t& lib, std::string& out, int32_t cpu_count,
                   const std::vector<uint32_t>& extra_msrs, record_scope scope) {
    out = "# recorded by pyxite-replay --record";
    if (!m.eflags_id_flips()) {
        out += "\nno-cpuid\n";
        return RECORD_COMPLETE;
    }
    const bool everything = scope == RECORD_EVERYTHING;
    const bool msr_access = everything && open_msr_access(m, lib) == MSR_ACCESS_OPEN;
    // What the recording reads through: the machine, and the library where it opened.
    const hardware h{m, lib};
    out += msr_access   ? ", with the MSRs the report reads\n"
           : everything ? ", without MSRs (no access to the msr driver)\n"
                        : ", CPUID leaves only\n";
    if (everything) write_tsc_rate(h, out, cpu_count);
    int result = RECORD_COMPLETE;
    const std::vector<uint32_t> msr_list = msrs_to_record(extra_msrs);
    if (!msr_access && !extra_msrs.empty()) {
        std::fprintf(stderr,
                     "pyxite-replay: --msr: no access to the msr driver; the registers asked "
                     "for are not recorded\n");
        result = RECORD_INCOMPLETE;
    }
    int32_t recorded = 0;
    for (int32_t cpu = 0; cpu < cpu_count; ++cpu) {
        std::string section;
        msr_outcome msrs;
        const cpu_result r = record_cpu(h, cpu, msr_access, msr_list, section, msrs);
        if (r == CPU_NOT_ALLOWED) continue;
        if (r == CPU_MOVED || r == CPU_UNNAMED) {
            if (r == CPU_MOVED)
                std::fprintf(stderr,
                             "pyxite-replay: CPU %d: the process was moved to another CPU %d "
                             "times while reading it; its section is left out\n",
                             cpu, MAX_PIN_ATTEMPTS);
            else
                std::fprintf(stderr,
                             "pyxite-replay: CPU %d: the affinity call cannot name this CPU; "
                             "its section is left out\n",
                             cpu);
            line_text note;
            std::snprintf(note, sizeof note,
                          "# CPU %d left out: the process could not stay on it\n", cpu);
            out += note;
            result = RECORD_INCOMPLETE;
            continue;
        }
        out += section;
        ++recorded;
        if (msrs.unread != 0) {
            std::fprintf(stderr,
                         "pyxite-replay: CPU %d: %d MSRs could not be read (%s); they are left "
                         "out\n",
                         cpu, msrs.unread, std::strerror(msrs.unread_errno));
            result = RECORD_INCOMPLETE;
        }
    }
    if (msr_access) stop_ring0_access(m, lib);
    return recorded > 0 ? result : RECORD_NO_CPU;
}
