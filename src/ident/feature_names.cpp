// The names of CPUID feature bits: the names Linux shows in /proc/cpuinfo, as its
// arch/x86/include/asm/cpufeatures.h gives them (a quoted name) for the bits of the feature
// words, and as its scattered-feature table and vendor code map further bits of leaves 6, 7
// sub-leaf 1, 0x80000007 and 0x80000008 to names of its own.
#include "ident/feature_names.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// clang-format off
constexpr named_feature names[] = {
    {WORD_1_ECX,         0, "pni"},             // SSE3
    {WORD_1_ECX,         1, "pclmulqdq"},
    {WORD_1_ECX,         2, "dtes64"},          // 64-bit debug store
    {WORD_1_ECX,         3, "monitor"},         // MONITOR/MWAIT
    {WORD_1_ECX,         4, "ds_cpl"},          // CPL-qualified debug store
    {WORD_1_ECX,         5, "vmx"},
    {WORD_1_ECX,         6, "smx"},
    {WORD_1_ECX,         7, "est"},             // Enhanced SpeedStep
    {WORD_1_ECX,         8, "tm2"},
    {WORD_1_ECX,         9, "ssse3"},
    {WORD_1_ECX,        10, "cid"},             // L1 context ID
    {WORD_1_ECX,        11, "sdbg"},            // silicon debug
    {WORD_1_ECX,        12, "fma"},
    {WORD_1_ECX,        13, "cx16"},            // CMPXCHG16B
    {WORD_1_ECX,        14, "xtpr"},
    {WORD_1_ECX,        15, "pdcm"},            // perfmon and debug capability MSR
    {WORD_1_ECX,        17, "pcid"},
    {WORD_1_ECX,        18, "dca"},
    {WORD_1_ECX,        19, "sse4_1"},
    {WORD_1_ECX,        20, "sse4_2"},
    {WORD_1_ECX,        21, "x2apic"},
    {WORD_1_ECX,        22, "movbe"},
    {WORD_1_ECX,        23, "popcnt"},
    {WORD_1_ECX,        24, "tsc_deadline_timer"},
    {WORD_1_ECX,        25, "aes"},
    {WORD_1_ECX,        26, "xsave"},
    {WORD_1_ECX,        28, "avx"},             // bit 27, OSXSAVE (XSAVE enabled by the OS), unshown
    {WORD_1_ECX,        29, "f16c"},
    {WORD_1_ECX,        30, "rdrand"},
    {WORD_1_ECX,        31, "hypervisor"},
    {WORD_1_EDX,         0, "fpu"},
    {WORD_1_EDX,         1, "vme"},
    {WORD_1_EDX,         2, "de"},
    {WORD_1_EDX,         3, "pse"},
    {WORD_1_EDX,         4, "tsc"},
    {WORD_1_EDX,         5, "msr"},
    {WORD_1_EDX,         6, "pae"},
    {WORD_1_EDX,         7, "mce"},
    {WORD_1_EDX,         8, "cx8"},
    {WORD_1_EDX,         9, "apic"},
    {WORD_1_EDX,        11, "sep"},             // SYSENTER/SYSEXIT
    {WORD_1_EDX,        12, "mtrr"},
    {WORD_1_EDX,        13, "pge"},
    {WORD_1_EDX,        14, "mca"},
    {WORD_1_EDX,        15, "cmov"},
    {WORD_1_EDX,        16, "pat"},
    {WORD_1_EDX,        17, "pse36"},
    {WORD_1_EDX,        18, "pn"},              // processor serial number
    {WORD_1_EDX,        19, "clflush"},
    {WORD_1_EDX,        21, "dts"},             // debug store
    {WORD_1_EDX,        22, "acpi"},
    {WORD_1_EDX,        23, "mmx"},
    {WORD_1_EDX,        24, "fxsr"},
    {WORD_1_EDX,        25, "sse"},
    {WORD_1_EDX,        26, "sse2"},
    {WORD_1_EDX,        27, "ss"},              // self snoop
    {WORD_1_EDX,        28, "ht"},
    {WORD_1_EDX,        29, "tm"},
    {WORD_1_EDX,        30, "ia64"},
    {WORD_1_EDX,        31, "pbe"},
    {WORD_6_EAX,         0, "dtherm"},          // digital thermal sensor
    {WORD_6_EAX,         1, "ida"},             // turbo boost
    {WORD_6_EAX,         2, "arat"},            // always running APIC timer
    {WORD_6_EAX,         4, "pln"},             // power limit notification
    {WORD_6_EAX,         6, "pts"},             // package thermal status
    {WORD_6_EAX,         7, "hwp"},
    {WORD_6_EAX,         8, "hwp_notify"},
    {WORD_6_EAX,         9, "hwp_act_window"},
    {WORD_6_EAX,        10, "hwp_epp"},
    {WORD_6_EAX,        11, "hwp_pkg_req"},
    {WORD_6_EAX,        19, "hfi"},             // hardware feedback interface
    {WORD_6_ECX,         0, "aperfmperf"},
    {WORD_6_ECX,         3, "epb"},             // IA32_ENERGY_PERF_BIAS
    {WORD_7_EBX,         0, "fsgsbase"},
    {WORD_7_EBX,         1, "tsc_adjust"},
    {WORD_7_EBX,         2, "sgx"},
    {WORD_7_EBX,         3, "bmi1"},
    {WORD_7_EBX,         4, "hle"},
    {WORD_7_EBX,         5, "avx2"},
    {WORD_7_EBX,         7, "smep"},
    {WORD_7_EBX,         8, "bmi2"},
    {WORD_7_EBX,         9, "erms"},
    {WORD_7_EBX,        10, "invpcid"},
    {WORD_7_EBX,        11, "rtm"},
    {WORD_7_EBX,        12, "cqm"},
    {WORD_7_EBX,        14, "mpx"},
    {WORD_7_EBX,        15, "rdt_a"},
    {WORD_7_EBX,        16, "avx512f"},
    {WORD_7_EBX,        17, "avx512dq"},
    {WORD_7_EBX,        18, "rdseed"},
    {WORD_7_EBX,        19, "adx"},
    {WORD_7_EBX,        20, "smap"},
    {WORD_7_EBX,        21, "avx512ifma"},
    {WORD_7_EBX,        23, "clflushopt"},
    {WORD_7_EBX,        24, "clwb"},
    {WORD_7_EBX,        25, "intel_pt"},
    {WORD_7_EBX,        26, "avx512pf"},
    {WORD_7_EBX,        27, "avx512er"},
    {WORD_7_EBX,        28, "avx512cd"},
    {WORD_7_EBX,        29, "sha_ni"},
    {WORD_7_EBX,        30, "avx512bw"},
    {WORD_7_EBX,        31, "avx512vl"},
    {WORD_7_ECX,         1, "avx512vbmi"},
    {WORD_7_ECX,         2, "umip"},
    {WORD_7_ECX,         3, "pku"},
    {WORD_7_ECX,         4, "ospke"},
    {WORD_7_ECX,         5, "waitpkg"},
    {WORD_7_ECX,         6, "avx512_vbmi2"},
    {WORD_7_ECX,         8, "gfni"},
    {WORD_7_ECX,         9, "vaes"},
    {WORD_7_ECX,        10, "vpclmulqdq"},
    {WORD_7_ECX,        11, "avx512_vnni"},
    {WORD_7_ECX,        12, "avx512_bitalg"},
    {WORD_7_ECX,        13, "tme"},
    {WORD_7_ECX,        14, "avx512_vpopcntdq"},
    {WORD_7_ECX,        16, "la57"},
    {WORD_7_ECX,        22, "rdpid"},
    {WORD_7_ECX,        24, "bus_lock_detect"},
    {WORD_7_ECX,        25, "cldemote"},
    {WORD_7_ECX,        27, "movdiri"},
    {WORD_7_ECX,        28, "movdir64b"},
    {WORD_7_ECX,        29, "enqcmd"},
    {WORD_7_ECX,        30, "sgx_lc"},
    {WORD_7_EDX,         2, "avx512_4vnniw"},
    {WORD_7_EDX,         3, "avx512_4fmaps"},
    {WORD_7_EDX,         4, "fsrm"},            // fast short REP MOVSB
    {WORD_7_EDX,         8, "avx512_vp2intersect"},
    {WORD_7_EDX,        10, "md_clear"},
    {WORD_7_EDX,        14, "serialize"},
    {WORD_7_EDX,        16, "tsxldtrk"},
    {WORD_7_EDX,        18, "pconfig"},
    {WORD_7_EDX,        19, "arch_lbr"},
    {WORD_7_EDX,        20, "ibt"},
    {WORD_7_EDX,        22, "amx_bf16"},
    {WORD_7_EDX,        23, "avx512_fp16"},
    {WORD_7_EDX,        24, "amx_tile"},
    {WORD_7_EDX,        25, "amx_int8"},
    {WORD_7_EDX,        28, "flush_l1d"},
    {WORD_7_EDX,        29, "arch_capabilities"},
    {WORD_7_1_EAX,       4, "avx_vnni"},
    {WORD_7_1_EAX,       5, "avx512_bf16"},
    {WORD_7_1_EAX,      17, "fred"},
    {WORD_7_1_EAX,      26, "lam"},             // linear address masking
    {WORD_7_1_EBX,       0, "intel_ppin"},
    {WORD_D_1_EAX,       0, "xsaveopt"},
    {WORD_D_1_EAX,       1, "xsavec"},
    {WORD_D_1_EAX,       2, "xgetbv1"},
    {WORD_D_1_EAX,       3, "xsaves"},
    {WORD_80000001_ECX,  0, "lahf_lm"},
    {WORD_80000001_ECX,  1, "cmp_legacy"},
    {WORD_80000001_ECX,  2, "svm"},
    {WORD_80000001_ECX,  3, "extapic"},
    {WORD_80000001_ECX,  4, "cr8_legacy"},
    {WORD_80000001_ECX,  5, "abm"},             // LZCNT
    {WORD_80000001_ECX,  6, "sse4a"},
    {WORD_80000001_ECX,  7, "misalignsse"},
    {WORD_80000001_ECX,  8, "3dnowprefetch"},
    {WORD_80000001_ECX,  9, "osvw"},
    {WORD_80000001_ECX, 10, "ibs"},
    {WORD_80000001_ECX, 11, "xop"},
    {WORD_80000001_ECX, 12, "skinit"},
    {WORD_80000001_ECX, 13, "wdt"},
    {WORD_80000001_ECX, 15, "lwp"},
    {WORD_80000001_ECX, 16, "fma4"},
    {WORD_80000001_ECX, 17, "tce"},
    {WORD_80000001_ECX, 19, "nodeid_msr"},
    {WORD_80000001_ECX, 21, "tbm"},
    {WORD_80000001_ECX, 22, "topoext"},
    {WORD_80000001_ECX, 23, "perfctr_core"},
    {WORD_80000001_ECX, 24, "perfctr_nb"},
    {WORD_80000001_ECX, 26, "bpext"},
    {WORD_80000001_ECX, 27, "ptsc"},
    {WORD_80000001_ECX, 28, "perfctr_llc"},
    {WORD_80000001_ECX, 29, "mwaitx"},
    {WORD_80000001_EDX, 11, "syscall"},
    {WORD_80000001_EDX, 19, "mp"},
    {WORD_80000001_EDX, 20, "nx"},
    {WORD_80000001_EDX, 22, "mmxext"},
    {WORD_80000001_EDX, 25, "fxsr_opt"},
    {WORD_80000001_EDX, 26, "pdpe1gb"},
    {WORD_80000001_EDX, 27, "rdtscp"},
    {WORD_80000001_EDX, 29, "lm"},              // long mode
    {WORD_80000001_EDX, 30, "3dnowext"},
    {WORD_80000001_EDX, 31, "3dnow"},
    {WORD_80000007_EBX,  0, "overflow_recov"},  // MCA overflow recovery
    {WORD_80000007_EBX,  1, "succor"},
    {WORD_80000007_EBX,  3, "smca"},            // scalable MCA
    {WORD_80000007_EDX,  7, "hw_pstate"},
    {WORD_80000007_EDX,  8, "constant_tsc"},    // invariant TSC; Linux sets nonstop_tsc from it too
    {WORD_80000007_EDX,  9, "cpb"},             // core performance boost
    {WORD_80000007_EDX, 11, "proc_feedback"},
    {WORD_80000007_EDX, 12, "acc_power"},       // accumulated power
    {WORD_80000007_EDX, 14, "rapl"},
    {WORD_80000008_EBX,  0, "clzero"},
    {WORD_80000008_EBX,  1, "irperf"},
    {WORD_80000008_EBX,  2, "xsaveerptr"},
    {WORD_80000008_EBX,  4, "rdpru"},
    {WORD_80000008_EBX,  6, "mba"},             // memory bandwidth allocation
    {WORD_80000008_EBX,  9, "wbnoinvd"},
    {WORD_80000008_EBX, 23, "amd_ppin"},
    {WORD_80000008_EBX, 25, "virt_ssbd"},
    {WORD_80000008_EBX, 27, "cppc"},
    {WORD_80000008_EBX, 31, "brs"},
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
