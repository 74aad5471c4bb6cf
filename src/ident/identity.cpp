// Opening of the report: CPUID presence, level counts, raw dumps of every standard
// and extended leaf, vendor, brand string and signature.
#include "ident/identity.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "hw/hardware.h"
#include "state/registers.h"
#include "state/report_text.h"
#include "state/shown_text.h"
#include "state/text.h"

namespace {

// Identifies the processor in separate stages: probe functions execute CPUID, decode functions
// work only on the registers handed to them, print and put functions build text, and keep
// functions copy results into the shared cpu_state_t. The answers of leaf 0 and 0x80000000 give
// the level counts and the vendor code, and that code later selects the family wording on the
// signature line. CPUID has to be known to exist before a probe runs, and the level counts tell
// which further leaves may be asked for.
struct vendor_entry {
    const char* text;
    vendor_code_t code;
};

// clang-format off
constexpr vendor_entry vendor_table[] = {
    {"GenuineIntel", VENDOR_INTEL},
    {"AuthenticAMD", VENDOR_AMD},
    {"AMDisbetter!", VENDOR_AMD},        // early AMD K5 samples
    {"CyrixInstead", VENDOR_CYRIX},
    {"CentaurHauls", VENDOR_CENTAUR},
    {"VIA VIA VIA ", VENDOR_CENTAUR},
    {"Geode by NSC", VENDOR_NSC},
    {"UMC UMC UMC ", VENDOR_UMC},
    {"SiS SiS SiS ", VENDOR_SIS},
    {"RiseRiseRise", VENDOR_RISE},
    {"NexGenDriven", VENDOR_NEXGEN},
    {"GenuineTMx86", VENDOR_TRANSMETA},
    {"TransmetaCPU", VENDOR_TRANSMETA},
    {"Vortex86 SoC", VENDOR_VORTEX},
    {"  Shanghai  ", VENDOR_SHANGHAI},
    {"HygonGenuine", VENDOR_HYGON},
    {"E2K MACHINE ", VENDOR_E2K},
};

const char* const type_names[4] = {" (primary)", " (overdrive)", " (2nd SMP)", " (reserved)"};
// clang-format on

// Compares like a case-insensitive string comparison over at most 12 characters: a NUL
// ends the string.
bool same_vendor(const char* a, const char* b) {
    // The limit of 12 lets the vendor text come without a terminator, since every table entry is
    // exactly 12 characters long.
    for (int i = 0; i < 12; ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
        // Reached only when both characters match, so a NUL here ends both strings and nothing
        // behind it is read.
        if (a[i] == '\0') return true;
    }
    return true;
}

const char* family_name(uint32_t family, vendor_code_t vendor) {
    // Families 7 and 15 get a name for Intel only; other vendors get an empty string, which leaves
    // the bare number on the line.
    switch (family) {
        case 3:
            return " (386)";
        case 4:
            return " (486+5x86)";
        case 5:
            return " (P5)";
        case 6:
            return " (P6)";
        case 7:
            return vendor == VENDOR_INTEL ? " (IA-64)" : "";
        case 15:
            return vendor == VENDOR_INTEL ? " (P4-NetBurst)" : "";
        default:
            return " - unknown";
    }
}

// One dump line, "<label><index>: EAX = %08X, EBX = %08X, ECX = %08X, EDX = %08X\n" with
// the index as "%2u" or "%u", formatted by hand: the dumps are most of the report.
void put_dump_line(std::string_view label, uint32_t index, int width, const cpuid_regs& r,
                   report_text& out) {
    out.text(label).decimal(index, width);
    out.text(": EAX = ").hex8(r.eax).text(", EBX = ").hex8(r.ebx);
    out.text(", ECX = ").hex8(r.ecx).text(", EDX = ").hex8(r.edx).character('\n');
}

}  // namespace

bool has_cpuid(const hardware& h) { return h.m.eflags_id_flips(); }

vendor_code_t classify_vendor(const char vendor[12]) {
    // Several strings may share one code; a string that matches no entry gives VENDOR_NONE.
    for (const vendor_entry& e : vendor_table)
        if (same_vendor(vendor, e.text)) return e.code;
    return VENDOR_NONE;
}

// Leaf 0 is kept whole because its other registers carry the vendor string; of 0x80000000 only the
// maximum in EAX is needed.
level_leaves probe_levels(const hardware& h) { return {cpuid(h, 0), cpuid(h, 0x80000000).eax}; }

identity_levels decode_levels(const level_leaves& l) {
    identity_levels d = {};
    // Leaves 0 to EAX; an EAX of 0xFFFFFFFF wraps the count to 0: no standard leaf is dumped.
    d.std_levels = l.leaf0.eax + 1;
    // The vendor string runs EBX, EDX, ECX, not in register order: "Genu", "ineI", "ntel".
    const uint32_t vendor_regs[3] = {l.leaf0.ebx, l.leaf0.edx, l.leaf0.ecx};
    registers_to_text(vendor_regs, 3, d.vendor_string);
    d.vendor_code = classify_vendor(d.vendor_string);
    // Bit 31 clear means there is no extended range, so the count is 0. Otherwise leaf 0x80000000
    // itself counts: a maximum of 0x80000008 gives 9 levels.
    d.ext_levels = (l.max_ext & 0x80000000) != 0 ? (l.max_ext & 0x7FFFFFFF) + 1 : 0;
    return d;
}

void print_levels(uint32_t std_levels, uint32_t ext_levels) {
    report_text out;
    out.text("CPUID supported (opcode 0FA2h), ").decimal(std_levels).text(" levels, ");
    out.decimal(ext_levels).text(" extended levels\n").write();
}

cpuid_regs probe_dump_leaf(const hardware& h, uint32_t leaf) { return cpuid(h, leaf); }

// Width 2 keeps the columns aligned between one-digit and two-digit leaf indices.
void put_std_dump_line(uint32_t index, const cpuid_regs& r, report_text& out) {
    put_dump_line("CPUID level ", index, 2, r, out);
}

void put_ext_dump_line(uint32_t index, const cpuid_regs& r, report_text& out) {
    put_dump_line("CPUID xlevel ", index, 0, r, out);
}

// Reads 0x80000002 to 0x80000004 without checking that they exist; the caller needs at least 5
// extended levels first.
brand_registers probe_brand(const hardware& h) {
    brand_registers b = {};
    for (uint32_t i = 0; i < 3; ++i) b.leaves[i] = cpuid(h, 0x80000002 + i);
    return b;
}

void decode_brand(const brand_registers& b, char (&brand)[49]) {
    // Three leaves of 16 characters fill bytes 0 to 47; byte 48 stays as the terminator even when
    // the CPU fills all 48.
    std::memset(brand, 0, sizeof brand);
    for (size_t i = 0; i < 3; ++i) {
        const cpuid_regs& r = b.leaves[i];
        const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
        registers_to_text(regs, 4, brand + 16 * i);
    }
    // Counts leading blanks, at most 48. With 3 blanks, 46 bytes move down, terminator included;
    // an all-blank name moves only the NUL and becomes empty.
    size_t blanks = 0;
    while (blanks < 48 && brand[blanks] == ' ') ++blanks;
    // The rest, with the NUL at byte 48, moves to the start; the last bytes keep their value.
    std::memmove(brand, brand + blanks, 49 - blanks);
}

void print_vendor_and_brand(const char* vendor_string, const char* brand, bool on_terminal) {
    report_text out;
    out.text("\nCPU vendor name: ").text(shown(vendor_string, on_terminal).s).character('\n');
    // A null brand leaves the line out altogether, while an empty one still prints the label.
    if (brand != nullptr) out.text("CPU name: ").text(shown(brand, on_terminal).s).character('\n');
    out.write();
}

cpuid_regs probe_leaf1(const hardware& h) { return cpuid(h, 1); }

// Clears bits 31:28 and 15:14, which are reserved in the signature; the type in bits 13:12
// survives.
uint32_t decode_cpu_id(uint32_t signature) { return signature & 0x0FFF3FFF; }

void print_signature_line(uint32_t sig, uint32_t cpu_id, vendor_code_t vendor_code) {
    report_text out;
    out.text("CPU ID: ").hex(cpu_id).text(" - type: ").hex(sig_type(sig));
    // The table has four entries, so the type must stay within 0 to 3, the range of its two-bit
    // field.
    out.text(type_names[sig_type(sig)]);
    out.text(", family: ").hex(sig_family(sig)).text(family_name(sig_family(sig), vendor_code));
    out.text(", model: ").hex(sig_model(sig)).text(", stepping: ").hex(sig_stepping(sig));
    out.character('\n').write();
}

void keep_levels(const identity_levels& levels, cpu_state_t& s) {
    s.std_levels = levels.std_levels;
    s.ext_levels = levels.ext_levels;
    // The size is that of the destination, so the source array must be at least as long.
    std::memcpy(s.vendor_string, levels.vendor_string, sizeof s.vendor_string);
    s.vendor_code = levels.vendor_code;
}

void keep_leaf1(const cpuid_regs& leaf1, cpu_state_t& s) {
    // The signature is kept as read, next to its masked form.
    s.signature = leaf1.eax;
    s.cpu_id = decode_cpu_id(leaf1.eax);
    s.leaf1_ebx = leaf1.ebx;
    s.leaf1_ecx = leaf1.ecx;
    s.leaf1_edx = leaf1.edx;
}
