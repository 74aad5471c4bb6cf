// The names of CPUID feature bits: the names Linux shows in /proc/cpuinfo, as its
// arch/x86/include/asm/cpufeatures.h gives them (a quoted name) for the bits of the feature
// words, and as its scattered-feature table and vendor code map further bits of leaves 6, 7
// sub-leaf 1, 0x80000007 and 0x80000008 to names of its own.
#include "ident/feature_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// Indices into feature_registers.
enum : uint8_t {
    L1_ECX,
    L1_EDX,
    L6_EAX,
    L6_ECX,
    L7_EBX,
    L7_ECX,
    L7_EDX,
    L7_1_EAX,
    L7_1_EBX,
    L7_1_ECX,
    L7_1_EDX,
    LD_1_EAX,
    L14_EBX,
    L14_ECX,
    E1_ECX,
    E1_EDX,
    E7_EBX,
    E7_EDX,
    E8_EBX,
    E21_EAX,
};

// clang-format off
constexpr named_feature names[] = {
    {L1_ECX,    0, "pni"},                  // SSE3
    {L1_ECX,    1, "pclmulqdq"},
    {L1_ECX,    2, "dtes64"},               // 64-bit debug store
    {L1_ECX,    3, "monitor"},              // MONITOR/MWAIT
    {L1_ECX,    4, "ds_cpl"},               // CPL-qualified debug store
    {L1_ECX,    5, "vmx"},
    {L1_ECX,    6, "smx"},
    {L1_ECX,    7, "est"},                  // Enhanced SpeedStep
    {L1_ECX,    8, "tm2"},
    {L1_ECX,    9, "ssse3"},
    {L1_ECX,   10, "cid"},                  // L1 context ID
    {L1_ECX,   11, "sdbg"},                 // silicon debug
    {L1_ECX,   12, "fma"},
    {L1_ECX,   13, "cx16"},                 // CMPXCHG16B
    {L1_ECX,   14, "xtpr"},
    {L1_ECX,   15, "pdcm"},                 // perfmon and debug capability MSR
    {L1_ECX,   17, "pcid"},
    {L1_ECX,   18, "dca"},
    {L1_ECX,   19, "sse4_1"},
    {L1_ECX,   20, "sse4_2"},
    {L1_ECX,   21, "x2apic"},
    {L1_ECX,   22, "movbe"},
    {L1_ECX,   23, "popcnt"},
    {L1_ECX,   24, "tsc_deadline_timer"},
    {L1_ECX,   25, "aes"},
    {L1_ECX,   26, "xsave"},
    {L1_ECX,   28, "avx"},                  // bit 27, OSXSAVE (XSAVE enabled by the OS), unshown
    {L1_ECX,   29, "f16c"},
    {L1_ECX,   30, "rdrand"},
    {L1_ECX,   31, "hypervisor"},
    {L1_EDX,    0, "fpu"},
    {L1_EDX,    1, "vme"},
    {L1_EDX,    2, "de"},
    {L1_EDX,    3, "pse"},
    {L1_EDX,    4, "tsc"},
    {L1_EDX,    5, "msr"},
    {L1_EDX,    6, "pae"},
    {L1_EDX,    7, "mce"},
    {L1_EDX,    8, "cx8"},
    {L1_EDX,    9, "apic"},
    {L1_EDX,   11, "sep"},                  // SYSENTER/SYSEXIT
    {L1_EDX,   12, "mtrr"},
    {L1_EDX,   13, "pge"},
    {L1_EDX,   14, "mca"},
    {L1_EDX,   15, "cmov"},
    {L1_EDX,   16, "pat"},
    {L1_EDX,   17, "pse36"},
    {L1_EDX,   18, "pn"},                   // processor serial number
    {L1_EDX,   19, "clflush"},
    {L1_EDX,   21, "dts"},                  // debug store
    {L1_EDX,   22, "acpi"},
    {L1_EDX,   23, "mmx"},
    {L1_EDX,   24, "fxsr"},
    {L1_EDX,   25, "sse"},
    {L1_EDX,   26, "sse2"},
    {L1_EDX,   27, "ss"},                   // self snoop
    {L1_EDX,   28, "ht"},
    {L1_EDX,   29, "tm"},
    {L1_EDX,   30, "ia64"},
    {L1_EDX,   31, "pbe"},
    {L6_EAX,    0, "dtherm"},               // digital thermal sensor
    {L6_EAX,    1, "ida"},                  // turbo boost
    {L6_EAX,    2, "arat"},                 // always running APIC timer
    {L6_EAX,    4, "pln"},                  // power limit notification
    {L6_EAX,    6, "pts"},                  // package thermal status
    {L6_EAX,    7, "hwp"},
    {L6_EAX,    8, "hwp_notify"},
    {L6_EAX,    9, "hwp_act_window"},
    {L6_EAX,   10, "hwp_epp"},
    {L6_EAX,   11, "hwp_pkg_req"},
    {L6_EAX,   19, "hfi"},                  // hardware feedback interface
    {L6_ECX,    0, "aperfmperf"},
    {L6_ECX,    3, "epb"},                  // IA32_ENERGY_PERF_BIAS
    {L7_EBX,    0, "fsgsbase"},
    {L7_EBX,    1, "tsc_adjust"},
    {L7_EBX,    2, "sgx"},
    {L7_EBX,    3, "bmi1"},
    {L7_EBX,    4, "hle"},
    {L7_EBX,    5, "avx2"},
    {L7_EBX,    7, "smep"},
    {L7_EBX,    8, "bmi2"},
    {L7_EBX,    9, "erms"},
    {L7_EBX,   10, "invpcid"},
    {L7_EBX,   11, "rtm"},
    {L7_EBX,   12, "cqm"},
    {L7_EBX,   14, "mpx"},
    {L7_EBX,   15, "rdt_a"},
    {L7_EBX,   16, "avx512f"},
    {L7_EBX,   17, "avx512dq"},
    {L7_EBX,   18, "rdseed"},
    {L7_EBX,   19, "adx"},
    {L7_EBX,   20, "smap"},
    {L7_EBX,   21, "avx512ifma"},
    {L7_EBX,   23, "clflushopt"},
    {L7_EBX,   24, "clwb"},
    {L7_EBX,   25, "intel_pt"},
    {L7_EBX,   26, "avx512pf"},
    {L7_EBX,   27, "avx512er"},
    {L7_EBX,   28, "avx512cd"},
    {L7_EBX,   29, "sha_ni"},
    {L7_EBX,   30, "avx512bw"},
    {L7_EBX,   31, "avx512vl"},
    {L7_ECX,    1, "avx512vbmi"},
    {L7_ECX,    2, "umip"},
    {L7_ECX,    3, "pku"},
    {L7_ECX,    4, "ospke"},
    {L7_ECX,    5, "waitpkg"},
    {L7_ECX,    6, "avx512_vbmi2"},
    {L7_ECX,    8, "gfni"},
    {L7_ECX,    9, "vaes"},
    {L7_ECX,   10, "vpclmulqdq"},
    {L7_ECX,   11, "avx512_vnni"},
    {L7_ECX,   12, "avx512_bitalg"},
    {L7_ECX,   13, "tme"},
    {L7_ECX,   14, "avx512_vpopcntdq"},
    {L7_ECX,   16, "la57"},
    {L7_ECX,   22, "rdpid"},
    {L7_ECX,   24, "bus_lock_detect"},
    {L7_ECX,   25, "cldemote"},
    {L7_ECX,   27, "movdiri"},
    {L7_ECX,   28, "movdir64b"},
    {L7_ECX,   29, "enqcmd"},
    {L7_ECX,   30, "sgx_lc"},
    {L7_EDX,    2, "avx512_4vnniw"},
    {L7_EDX,    3, "avx512_4fmaps"},
    {L7_EDX,    4, "fsrm"},                 // fast short REP MOVSB
    {L7_EDX,    8, "avx512_vp2intersect"},
    {L7_EDX,   10, "md_clear"},
    {L7_EDX,   14, "serialize"},
    {L7_EDX,   16, "tsxldtrk"},
    {L7_EDX,   18, "pconfig"},
    {L7_EDX,   19, "arch_lbr"},
    {L7_EDX,   20, "ibt"},
    {L7_EDX,   22, "amx_bf16"},
    {L7_EDX,   23, "avx512_fp16"},
    {L7_EDX,   24, "amx_tile"},
    {L7_EDX,   25, "amx_int8"},
    {L7_EDX,   28, "flush_l1d"},
    {L7_EDX,   29, "arch_capabilities"},
    {L7_1_EAX,  4, "avx_vnni"},
    {L7_1_EAX,  5, "avx512_bf16"},
    {L7_1_EAX, 17, "fred"},
    {L7_1_EAX, 26, "lam"},                  // linear address masking
    {L7_1_EBX,  0, "intel_ppin"},
    {LD_1_EAX,  0, "xsaveopt"},
    {LD_1_EAX,  1, "xsavec"},
    {LD_1_EAX,  2, "xgetbv1"},
    {LD_1_EAX,  3, "xsaves"},
    {E1_ECX,    0, "lahf_lm"},
    {E1_ECX,    1, "cmp_legacy"},
    {E1_ECX,    2, "svm"},
    {E1_ECX,    3, "extapic"},
    {E1_ECX,    4, "cr8_legacy"},
    {E1_ECX,    5, "abm"},                  // LZCNT
    {E1_ECX,    6, "sse4a"},
    {E1_ECX,    7, "misalignsse"},
    {E1_ECX,    8, "3dnowprefetch"},
    {E1_ECX,    9, "osvw"},
    {E1_ECX,   10, "ibs"},
    {E1_ECX,   11, "xop"},
    {E1_ECX,   12, "skinit"},
    {E1_ECX,   13, "wdt"},
    {E1_ECX,   15, "lwp"},
    {E1_ECX,   16, "fma4"},
    {E1_ECX,   17, "tce"},
    {E1_ECX,   19, "nodeid_msr"},
    {E1_ECX,   21, "tbm"},
    {E1_ECX,   22, "topoext"},
    {E1_ECX,   23, "perfctr_core"},
    {E1_ECX,   24, "perfctr_nb"},
    {E1_ECX,   26, "bpext"},
    {E1_ECX,   27, "ptsc"},
    {E1_ECX,   28, "perfctr_llc"},
    {E1_ECX,   29, "mwaitx"},
    {E1_EDX,   11, "syscall"},
    {E1_EDX,   19, "mp"},
    {E1_EDX,   20, "nx"},
    {E1_EDX,   22, "mmxext"},
    {E1_EDX,   25, "fxsr_opt"},
    {E1_EDX,   26, "pdpe1gb"},
    {E1_EDX,   27, "rdtscp"},
    {E1_EDX,   29, "lm"},                   // long mode
    {E1_EDX,   30, "3dnowext"},
    {E1_EDX,   31, "3dnow"},
    {E7_EBX,    0, "overflow_recov"},       // MCA overflow recovery
    {E7_EBX,    1, "succor"},
    {E7_EBX,    3, "smca"},                 // scalable MCA
    {E7_EDX,    7, "hw_pstate"},
    {E7_EDX,    8, "constant_tsc"},         // invariant TSC; Linux sets nonstop_tsc from it too
    {E7_EDX,    9, "cpb"},                  // core performance boost
    {E7_EDX,   11, "proc_feedback"},
    {E7_EDX,   12, "acc_power"},            // accumulated power
    {E7_EDX,   14, "rapl"},
    {E8_EBX,    0, "clzero"},
    {E8_EBX,    1, "irperf"},
    {E8_EBX,    2, "xsaveerptr"},
    {E8_EBX,    4, "rdpru"},
    {E8_EBX,    6, "mba"},                  // memory bandwidth allocation
    {E8_EBX,    9, "wbnoinvd"},
    {E8_EBX,   23, "amd_ppin"},
    {E8_EBX,   25, "virt_ssbd"},
    {E8_EBX,   27, "cppc"},
    {E8_EBX,   31, "brs"},
};
// clang-format on

// The register names of the `leaf.subleaf:reg[bit]` form.
constexpr const char* register_names[] = {"eax", "ebx", "ecx", "edx"};

}  // namespace

// clang-format off
const std::array<feature_register, FEATURE_REGISTER_COUNT> feature_registers = {{
    {0x00000001, 0, cpuid_reg::ECX},
    {0x00000001, 0, cpuid_reg::EDX},
    {0x00000006, 0, cpuid_reg::EAX},
    {0x00000006, 0, cpuid_reg::ECX},
    {0x00000007, 0, cpuid_reg::EBX},
    {0x00000007, 0, cpuid_reg::ECX},
    {0x00000007, 0, cpuid_reg::EDX},
    {0x00000007, 1, cpuid_reg::EAX},
    {0x00000007, 1, cpuid_reg::EBX},
    {0x00000007, 1, cpuid_reg::ECX},
    {0x00000007, 1, cpuid_reg::EDX},
    {0x0000000D, 1, cpuid_reg::EAX},
    {0x00000014, 0, cpuid_reg::EBX},    // Intel processor trace
    {0x00000014, 0, cpuid_reg::ECX},
    {0x80000001, 0, cpuid_reg::ECX},
    {0x80000001, 0, cpuid_reg::EDX},
    {0x80000007, 0, cpuid_reg::EBX},    // RAS capabilities
    {0x80000007, 0, cpuid_reg::EDX},    // power management
    {0x80000008, 0, cpuid_reg::EBX},
    {0x80000021, 0, cpuid_reg::EAX},    // extended features 2
}};
// clang-format on

const named_feature* const feature_names_begin = std::begin(names);
const named_feature* const feature_names_end = std::end(names);

int feature_register_index(uint32_t leaf, uint32_t subleaf, cpuid_reg reg) {
    for (size_t i = 0; i < feature_registers.size(); ++i) {
        const feature_register& r = feature_registers[i];
        if (r.leaf == leaf && r.subleaf == subleaf && r.reg == reg) return static_cast<int>(i);
    }
    return -1;
}

const char* linux_feature_name(feature_bit b) {
    const auto key = [](uint8_t word, uint8_t bit) { return word << 5 | bit; };
    const named_feature* found =
        std::lower_bound(feature_names_begin, feature_names_end, key(b.word, b.bit),
                         [&key](const named_feature& f, int k) { return key(f.word, f.bit) < k; });
    if (found == feature_names_end || found->word != b.word || found->bit != b.bit) return nullptr;
    return found->name;
}

std::string feature_name(feature_bit b) {
    if (const char* name = linux_feature_name(b)) return name;
    const feature_register& r = feature_registers[b.word];
    char place[48];
    std::snprintf(place, sizeof place, "0x%x.%x:%s[%u]", r.leaf, r.subleaf,
                  register_names[static_cast<int>(r.reg)], static_cast<unsigned>(b.bit));
    return place;
}
