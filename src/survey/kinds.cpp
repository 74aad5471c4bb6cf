// CPU kinds: each CPU's answers walked in leaf order, the leaves above their range's maximum
// dropped, the per-CPU identifiers masked; CPUs with the same masked answers are one kind.
#include "survey/kinds.h"

#include <cstddef>
#include <map>
#include <utility>

#include "replay/recorded.h"

namespace {

// Leaves whose whole answer tells nothing of the processor's kind.
bool masked_whole(uint32_t leaf) {
    return leaf == 0x3                                    // processor serial number
           || (leaf >= 0x40000000 && leaf <= 0x400000FF)  // the hypervisor's, per virtual CPU
           || leaf == 0xC0000004                          // Centaur: sensor readings
           || leaf == 0x80860007;  // Transmeta: the current clock, voltage and LongRun level
}

// The answer with the identifiers of the CPU that gave it cleared.
cpuid_regs masked(uint32_t leaf, cpuid_regs r) {
    switch (leaf) {
        case 0x1:
            r.ebx &= 0x00FFFFFFu;  // bits 31:24: initial APIC ID
            break;
        case 0x6:
            r.edx &= 0x0000FFFFu;  // bits 31:16: this CPU's row in the hardware feedback table
            break;
        case 0xB:
        case 0x1F:
            r.edx = 0;  // x2APIC ID
            break;
        case 0x8000001E:
            r.eax = 0;        // extended APIC ID
            r.ebx &= ~0xFFu;  // compute unit ID
            r.ecx &= ~0xFFu;  // node ID
            break;
        case 0x80000026:
            r.edx = 0;  // x2APIC ID
            break;
        default:
            break;
    }
    return r;
}

// A CPU's masked answers, six words each (leaf, sub-leaf, EAX, EBX, ECX, EDX) in key order;
// an answer of four zeros is left out, as a leaf without a line answers that. The hash of
// the words tells most unequal answers apart at once.
using answers = std::vector<uint32_t>;
constexpr size_t WORDS = 6;

struct hashed_answers {
    answers words;
    uint64_t hash = 0;
};

// Walks one CPU's answers in key order: its own lines, and the first CPU's where it has none.
class answer_walk {
public:
    answer_walk(const recorded_cpu* own, const recorded_cpu* first) {
        if (own != nullptr && !own->leaves.empty()) {
            own_ = own->leaves.begin();
            own_end_ = own->leaves.end();
        }
        if (first != nullptr && first != own) {
            first_ = first->leaves.begin();
            first_end_ = first->leaves.end();
        }
    }

    // The next answer; false at the end.
    bool next(uint64_t& key, cpuid_regs& regs) {
        const bool own_left = own_ != own_end_;
        const bool first_left = first_ != first_end_;
        if (!own_left && !first_left) return false;
        if (own_left && (!first_left || own_->first <= first_->first)) {
            if (first_left && first_->first == own_->first) ++first_;
            key = own_->first;
            regs = own_->second;
            ++own_;
        } else {
            key = first_->first;
            regs = first_->second;
            ++first_;
        }
        return true;
    }

private:
    leaf_table::const_iterator own_{}, own_end_{}, first_{}, first_end_{};
};

// Whether a range's base leaf announces a maximum within that range (leaf 0's for the basic
// leaves, 0x80000000's for the extended ones, 0xC0000000's for Centaur's).
bool announces_range(uint32_t base, const cpuid_regs& base_answer) {
    return base_answer.eax >= base && base_answer.eax <= (base | 0xFFFFu);
}

hashed_answers masked_answers(const recorded_cpu* own, const recorded_cpu* first) {
    hashed_answers out;
    const size_t own_size = own != nullptr ? own->leaves.size() : 0;
    const size_t first_size = first != nullptr ? first->leaves.size() : 0;
    out.words.reserve(WORDS * (own_size > first_size ? own_size : first_size));
    uint64_t hash = 0xCBF29CE484222325u;
    answer_walk walk(own, first);
    uint64_t key = 0;
    cpuid_regs regs{};
    uint32_t range = 1;  // no range starts there: the first leaf opens its range
    uint32_t maximum = 0;
    bool counted = false;
    while (walk.next(key, regs)) {
        const auto leaf = static_cast<uint32_t>(key >> 32);
        const uint32_t base = leaf & 0xFFFF0000u;
        if (base != range) {
            // The base leaf's sub-leaf 0 comes first in its range; without it the range answers
            // 0 there and announces nothing.
            range = base;
            counted = key == leaf_key(base, 0) && announces_range(base, regs);
            maximum = regs.eax;
        }
        if (!counted || leaf > maximum || masked_whole(leaf)) continue;
        const cpuid_regs m = masked(leaf, regs);
        if ((m.eax | m.ebx | m.ecx | m.edx) == 0) continue;
        const uint32_t entry[WORDS] = {leaf, static_cast<uint32_t>(key), m.eax, m.ebx, m.ecx,
                                       m.edx};
        out.words.insert(out.words.end(), entry, entry + WORDS);
        hash = (hash ^ (key ^ m.eax ^ static_cast<uint64_t>(m.ebx) << 32)) * 0x100000001B3u;
        hash = (hash ^ (m.ecx ^ static_cast<uint64_t>(m.edx) << 32)) * 0x100000001B3u;
    }
    out.hash = hash;
    return out;
}

// The leaves in which two CPUs' masked answers differ, ascending.
std::vector<uint32_t> differing_leaves(const answers& a, const answers& b) {
    std::vector<uint32_t> leaves;
    const auto note = [&leaves](uint32_t leaf) {
        if (leaves.empty() || leaves.back() != leaf) leaves.push_back(leaf);
    };
    const auto key_at = [](const answers& x, size_t i) { return leaf_key(x[i], x[i + 1]); };
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && key_at(a, i) < key_at(b, j))) {
            note(a[i]);
            i += WORDS;
        } else if (i == a.size() || key_at(b, j) < key_at(a, i)) {
            note(b[j]);
            j += WORDS;
        } else {
            for (size_t w = 2; w < WORDS; ++w)
                if (a[i + w] != b[j + w]) {
                    note(a[i]);
                    break;
                }
            i += WORDS;
            j += WORDS;
        }
    }
    return leaves;
}

// Whether two CPUs' own lines are the same leaves with the same answers once masked (the
// leaves that tell nothing of a kind aside): then they answer alike everywhere, a leaf
// neither has answering as the first CPU for both, and are of one kind. A cheap test for
// the common case of neighbouring CPUs alike; false tells nothing.
bool same_masked_lines(const recorded_cpu& a, const recorded_cpu& b) {
    if (a.leaves.size() != b.leaves.size()) return false;
    auto j = b.leaves.begin();
    for (auto i = a.leaves.begin(); i != a.leaves.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        const cpuid_regs& p = i->second;
        const cpuid_regs& q = j->second;
        if (p.eax == q.eax && p.ebx == q.ebx && p.ecx == q.ecx && p.edx == q.edx) continue;
        const auto leaf = static_cast<uint32_t>(i->first >> 32);
        if (masked_whole(leaf)) continue;
        const cpuid_regs x = masked(leaf, p);
        const cpuid_regs y = masked(leaf, q);
        if (x.eax != y.eax || x.ebx != y.ebx || x.ecx != y.ecx || x.edx != y.edx) return false;
    }
    return true;
}

const recorded_cpu* section_of(const machine_file& file, uint32_t cpu) {
    auto it = file.cpus.find(cpu);
    return it == file.cpus.end() ? nullptr : &it->second;
}

int32_t core_type_of(const machine_file& file, uint32_t cpu) {
    const uint32_t maximum = recorded_cpuid(file, cpu, 0, 0).eax;
    if (!announces_range(0, {maximum, 0, 0, 0}) || maximum < 0x1A) return -1;
    return static_cast<int32_t>(recorded_cpuid(file, cpu, 0x1A, 0).eax >> 24);
}

}  // namespace

cpuid_regs recorded_cpuid(const machine_file& file, uint32_t cpu, uint32_t leaf, uint32_t subleaf) {
    const uint64_t key = leaf_key(leaf, subleaf);
    const auto first = static_cast<uint32_t>(first_recorded_cpu(file));
    for (const recorded_cpu* section : {section_of(file, cpu), section_of(file, first)}) {
        if (section == nullptr) continue;
        auto it = section->leaves.find(key);
        if (it != section->leaves.end()) return it->second;
    }
    return {0, 0, 0, 0};
}

std::vector<cpu_kind> machine_kinds(const machine_file& file) {
    std::vector<cpu_kind> kinds;
    std::vector<hashed_answers> kind_answers;  // of each kind's first CPU
    const recorded_cpu* first = section_of(file, static_cast<uint32_t>(first_recorded_cpu(file)));
    // A file without sections describes one CPU, CPU 0, answering 0 everywhere.
    const std::map<uint32_t, recorded_cpu> lone_cpu = {{0, recorded_cpu()}};
    const recorded_cpu* previous = nullptr;  // the CPU before, and its kind
    size_t previous_kind = 0;
    for (const auto& entry : file.cpus.empty() ? lone_cpu : file.cpus) {
        if (previous != nullptr && same_masked_lines(entry.second, *previous)) {
            kinds[previous_kind].cpus.push_back(entry.first);
            previous = &entry.second;
            continue;
        }
        hashed_answers cpu = masked_answers(&entry.second, first);
        size_t k = 0;
        while (k < kinds.size() &&
               (kind_answers[k].hash != cpu.hash || kind_answers[k].words != cpu.words))
            ++k;
        if (k == kinds.size()) {
            kinds.emplace_back();
            kinds.back().core_type = core_type_of(file, entry.first);
            kind_answers.push_back(std::move(cpu));
        }
        kinds[k].cpus.push_back(entry.first);
        previous = &entry.second;
        previous_kind = k;
    }
    for (size_t k = 1; k < kinds.size(); ++k)
        kinds[k].differs = differing_leaves(kind_answers[0].words, kind_answers[k].words);
    return kinds;
}
