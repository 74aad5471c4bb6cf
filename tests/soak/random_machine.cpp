// Random recorded machines: every vendor string and unknown ones, level counts from 0 to
// a few dozen (and the extended counts 0 and 1), the leaves the report reads (1, 2, 4, 6,
// 7, 0xB, 0x80000001..8) with plausible and random contents, several CPUs, MSR lists,
// every kind of platform code, ring-0 library settings, Cyrix registers, clock settings,
// and the spellings the format allows. Each text is well formed by construction.
#include "random_machine.h"

#include <array>
#include <cstdio>
#include <map>
#include <set>

namespace {

// splitmix64: small, fast, and the same on every platform. Every draw is a statement of
// its own or an element of a braced list, so that the order of draws, and with it the
// case of a seed, does not depend on the compiler.
class rng {
public:
    explicit rng(uint64_t seed) : state_(seed) {}
    // The state advances by an odd constant, so it takes all 2^64 values before it repeats; the
    // shifts and multiplications then scramble a copy of it. The output depends on the state
    // alone, which is why a seed fixes the whole sequence.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    uint32_t u32() { return static_cast<uint32_t>(next() >> 32); }
    // Gives 0 to n - 1; n must not be 0, as the remainder would then be undefined.
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
    // Takes one draw whatever p is: 0 never holds and 100 always does.
    bool percent(uint32_t p) { return below(100) < p; }
    // The length comes from the array's type, so a table can grow without a change here. It does
    // shift which entry a given seed picks.
    template <typename T, size_t N>
    const T& pick(const T (&items)[N]) {
        return items[below(static_cast<uint32_t>(N))];
    }

private:
    uint64_t state_;
};

// clang-format off
const char* const vendors[] = {
    "GenuineIntel", "AuthenticAMD", "AMDisbetter!", "CyrixInstead", "CentaurHauls",
    "VIA VIA VIA ", "Geode by NSC", "UMC UMC UMC ", "SiS SiS SiS ", "RiseRiseRise",
    "NexGenDriven", "GenuineTMx86", "TransmetaCPU", "Vortex86 SoC", "  Shanghai  ",
    "HygonGenuine", "E2K MACHINE ",
    // unknown ones, and known ones in another letter case
    "GenuineIotel", "genuineintel", "AUTHENTICAMD", "KVMKVMKVM\0\0\0", "\0\0\0\0\0\0\0\0\0\0\0\0",
    "            ", "Mystery CPU!",
};

// MSRs the report reads, and a few others.
const uint32_t msr_indices[] = {
    0x10, 0x17, 0x2A, 0x2C, 0xCD, 0xCE, 0xEE, 0x10A, 0x194, 0x198, 0x199, 0x19C, 0x1A0,
    0x1A2, 0x1A4, 0x1A8, 0x1AD, 0x1AE, 0x1AF, 0x1000, 0xC0000087, 0xC0010015, 0xC0010042,
    0xC0010064, 0xC0010071, 0x0, 0xFFFFFFFF,
};

// Cyrix configuration registers the report reads, and a few others.
const uint8_t cyrix_registers[] = {0xFE, 0xFF, 0xC0, 0xC1, 0xC2, 0xC3, 0xE8, 0x20, 0x00};

const int32_t platforms[] = {0, 1, 2, 3, 4, 256, 257, -1, -2, INT32_MIN, INT32_MAX};

// The names that a "ring0 missing" line can take.
const char* const exports[] = {
    "detect_nt_platform", "ioperm_init", "ioperm_exit", "ioperm_extract_driver",
    "ioperm_install_driver", "ioperm_uninstall_driver", "ioperm", "iopl", "kinp", "koutp",
    "rdmsr", "wrmsr", "mmapio", "munmapio",
};

const int32_t init_codes[] = {0, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, 1, 5, INT32_MIN};

// Family codes of leaf 1 EAX bits 11:8 worth having often.
const uint32_t families[] = {3, 4, 5, 6, 7, 15, 0, 1, 14};

// Leaf 2 descriptor bytes: some the table knows, the "no L2" and "use leaf 4" codes, junk.
const uint8_t descriptors[] = {
    0x00, 0x01, 0x06, 0x08, 0x0A, 0x0C, 0x2C, 0x30, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
    0x49, 0x60, 0x66, 0x67, 0x68, 0x7C, 0x7D, 0x80, 0x86, 0x87, 0xD0, 0xE4, 0xEC, 0xF0,
    0xFF, 0x77, 0x99,
};
// clang-format on

// A random 64-bit value: often small or with few bits, sometimes all ones.
uint64_t value64(rng& r) {
    // Cases 4 and 5 both fall to the default, so one value in three is plain random. In case 1 a
    // bit survives only if three draws have it set, which leaves about 8 of 64 bits; the order of
    // those draws does not matter, because & gives the same result in any order.
    switch (r.below(6)) {
        case 0:
            return r.below(256);
        case 1:
            return r.next() & r.next() & r.next();
        case 2:
            return ~0ULL;
        case 3:
            return r.next() & 0xFFFFFFFFULL;
        default:
            return r.next();
    }
}

// Keeps the low half, so small, sparse and all-ones values keep their character.
uint32_t value32(rng& r) { return static_cast<uint32_t>(value64(r)); }

// Packs four characters from offset `at` with the first in the lowest byte, as CPUID returns text:
// "Genu" gives 0x756E6547. The cast to unsigned char matters for the random brand strings, where a
// byte from 0x80 up could otherwise be sign-extended over the rest. The caller must leave at least
// 4 bytes from `at`.
uint32_t vendor_reg(const char* v, int at) {
    uint32_t x = 0;
    for (int b = 0; b < 4; ++b)
        x |= static_cast<uint32_t>(static_cast<unsigned char>(v[at + b])) << (8 * b);
    return x;
}

// Collects the machine's text line by line in a spelling drawn once in the constructor. It shares
// the caller's generator by reference, so its draws are part of the case's sequence and the
// generator must outlive it.
class writer {
public:
    explicit writer(rng& r) : r_(r) {
        // These draws come before any of the machine's contents. Adding, removing or reordering
        // one changes every case that follows from a seed.
        decimal_ = r_.percent(10);
        upper_ = r_.percent(30);
        loose_ = r_.percent(30);
        crlf_ = r_.percent(10);
        const char* const equals[] = {" = ", "\t=", "= "};
        eq_ = loose_ ? r_.pick(equals) : "=";
    }

    // Numbers and '=' are spelled by rules fixed per machine: no draws inside expressions.
    std::string num(uint64_t v) const {
        char buf[32];
        // In a loose text the value itself decides the base, so decimal and hexadecimal mix
        // without a draw: 10 has remainder 3 and is written as 10, while 11 comes out in
        // hexadecimal.
        if (decimal_ || (loose_ && v % 7 == 3))
            std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
        else
            std::snprintf(buf, sizeof buf, upper_ ? "0X%llX" : "0x%08llx",
                          static_cast<unsigned long long>(v));
        return buf;
    }

    std::string signed_num(int32_t v) const {
        // -1 becomes 0XFFFFFFFF, or 4294967295 if decimal_ is set as well. Without upper_ it stays
        // -1.
        if (v < 0 && upper_) return num(static_cast<uint32_t>(v));  // its two's complement
        return std::to_string(v);
    }

    std::string eq() const { return eq_; }

    // `statement` must be a single line without its line end. Only loose texts draw here, for the
    // indent, the trailing note and the extra comment line, so the style of a text also shifts the
    // draws after it.
    void line(const std::string& statement) {
        if (loose_ && r_.percent(10)) text_ += r_.percent(50) ? "  " : "\t";
        text_ += statement;
        if (loose_ && r_.percent(10)) text_ += "   # note";
        text_ += crlf_ ? "\r\n" : "\n";
        if (loose_ && r_.percent(5)) text_ += "\n# a comment line\n";
    }

    void leaf(uint32_t leaf, uint32_t sub, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        char head[64];
        // Leaf 4, subleaf 1 starts as "0x00000004 0x01:" or, in decimal, as "4 1:". The rest of
        // the line comes from num() and eq(), which draw nothing, so the order in which the
        // compiler evaluates the sum has no effect.
        std::snprintf(head, sizeof head, decimal_ ? "%u %u:" : "0x%08x 0x%02x:", leaf, sub);
        line(std::string(head) + " eax" + eq() + num(a) + " ebx" + eq() + num(b) + " ecx" + eq() +
             num(c) + " edx" + eq() + num(d));
    }

    const std::string& text() const { return text_; }

private:
    rng& r_;
    bool decimal_, upper_, loose_, crlf_;
    // Points to a string literal, which outlives the constructor's local table of spellings.
    const char* eq_;
    std::string text_;
};

// One CPU's leaves; keys are unique by construction (a map).
using leaf_set = std::map<std::pair<uint32_t, uint32_t>, std::array<uint32_t, 4>>;

// Builds EAX of leaf 1: stepping 3:0, model 7:4, family 11:8, type 13:12, extended model 19:16 and
// extended family 27:20. Stepping 5, model 14, family 6, type 0 and extended model 9 give
// 0x000906E5.
uint32_t signature(rng& r) {
    const uint32_t family = r.percent(80) ? r.pick(families) : r.below(16);
    uint32_t ext_family = 0;
    // CPUID adds the extended family only to family 15, so it is mostly drawn there. The line
    // below sometimes sets it for any family, to cover a field that should then be ignored.
    if (family == 15 && r.percent(60)) ext_family = r.below(16);
    if (r.percent(5)) ext_family = r.below(256);
    const uint32_t stepping = r.below(16);
    const uint32_t model = r.below(16);
    const uint32_t type = r.below(4);
    const uint32_t ext_model = r.below(16);
    // The mask covers just bits 31:28 and 15:14, so the reserved junk cannot disturb the other
    // fields.
    const uint32_t reserved = r.percent(5) ? r.u32() & 0xF000C000 : 0;
    return stepping | model << 4 | family << 8 | type << 12 | ext_model << 16 | ext_family << 20 |
           reserved;
}

// Bit fields drawn in order: {value, position} pairs, each value below its bound.
uint32_t fields(rng& r, std::initializer_list<std::pair<uint32_t, unsigned>> bounds) {
    uint32_t v = 0;
    // A bound of 2^n fills a field of n bits. For {{256, 0}, {32, 8}} the draws 3 and 8 give
    // 0x0803. Bounds must not be 0, and the fields must not overlap, since they are joined with |.
    for (const auto& b : bounds) v |= r.below(b.first) << b.second;
    return v;
}

// Fills in leaves 1 to max_leaf, with leaf 0 left to the caller. Leaves that have a layout get
// plausible fields and the others random registers.
void standard_leaves(rng& r, uint32_t max_leaf, leaf_set& leaves) {
    // The limit of 64 ends the loop for a max_leaf of 0xFFFFFFFF, which would otherwise run
    // through four billion leaves. With max_leaf 0 nothing is written.
    for (uint32_t l = 1; l <= max_leaf && l < 64; ++l) {
        // About one leaf in five is left out, so a machine can announce a leaf that its text does
        // not hold.
        if (!r.percent(80)) continue;
        switch (l) {
            case 1: {
                uint32_t edx = value32(r);
                if (r.percent(70)) edx |= 0x30;  // TSC and MSR: the MSR sections run
                // brand index, CLFLUSH size, logical processor count, initial APIC ID
                const uint32_t ebx =
                    fields(r, {{256, 0}, {32, 8}, {r.percent(50) ? 64U : 256U, 16}, {256, 24}});
                leaves[{1, 0}] = {signature(r), ebx, value32(r), edx};
                break;
            }
            case 2: {
                std::array<uint32_t, 4> regs{};
                for (uint32_t& reg : regs)
                    for (int b = 0; b < 4; ++b)
                        reg |= static_cast<uint32_t>(r.pick(descriptors)) << (8 * b);
                // The low byte of EAX is no descriptor but the number of times to run leaf 2, so
                // the descriptor drawn there is replaced, mostly by the usual 1.
                regs[0] = (regs[0] & ~0xFFu) | (r.percent(70) ? 1 : r.below(256));
                if (r.percent(10)) regs[r.below(4)] |= 0x80000000;  // register without descriptors
                leaves[{2, 0}] = regs;
                break;
            }
            case 4: {
                const uint32_t count = r.below(7);
                for (uint32_t s = 0; s < count; ++s) {
                    const uint32_t type = r.percent(85) ? 1 + r.below(3) : r.below(32);
                    // Two subleaves per level: 0 and 1 describe level 1, 2 and 3 level 2, 4 and 5
                    // level 3. One time in ten the level is any 3-bit value, 0 included.
                    const uint32_t level = r.percent(90) ? 1 + s / 2 : r.below(8);
                    // sharing threads (25:14), cores (31:26); line size, partitions, ways
                    const uint32_t eax = type | level << 5 | fields(r, {{64, 14}, {64, 26}});
                    const uint32_t ebx = fields(r, {{64, 0}, {16, 12}, {32, 22}});
                    // ECX holds the number of sets minus one; one time in five it is any 32-bit
                    // value, for sizes no real cache has.
                    leaves[{4, s}] = {eax, ebx, r.percent(80) ? r.below(16384) : r.u32(), 0};
                }
                // Type 0 ends the list of caches. In the other cases the list simply stops after
                // its last subleaf.
                if (r.percent(60)) leaves[{4, count}] = {0, 0, 0, 0};
                break;
            }
            case 0xB: {
                const uint32_t count = r.below(4);
                for (uint32_t s = 0; s < count; ++s) {
                    // Mostly the regular sequence: type 1 (threads) in subleaf 0 and type 2
                    // (cores) in subleaf 1. ECX then joins the subleaf number and the type, so
                    // subleaf 1 with type 2 gives 0x201.
                    const uint32_t type = r.percent(85) ? s + 1 : r.below(256);
                    leaves[{0xB, s}] = {r.percent(85) ? r.below(8) : r.below(32),
                                        r.percent(85) ? r.below(64) : r.below(65536), s | type << 8,
                                        r.below(256)};
                }
                break;
            }
            case 7:
                // EAX is the highest subleaf and may say 1 or 2, although only subleaf 0 is
                // recorded.
                leaves[{7, 0}] = {r.below(3), value32(r), value32(r), value32(r)};
                break;
            default:
                leaves[{l, 0}] = {value32(r), value32(r), value32(r), value32(r)};
                // Adds a stray subleaf from 1 to 4, whether or not the ones before it exist.
                if (r.percent(10)) leaves[{l, 1 + r.below(4)}] = {value32(r), 0, 0, value32(r)};
        }
    }
}

// The highest extended leaf: none, the counts 0 and 1, or up to a few dozen leaves.
uint32_t max_extended(rng& r) {
    // Half of the draws reach the default, with a count like that of a real CPU. Bit 31 of the
    // result decides whether extended_leaves goes past leaf 0x80000000.
    switch (r.below(10)) {
        case 0:
            return 0;
        case 1:
            return 0x7FFFFFFF;  // bit 31 clear: no extended leaves
        case 2:
            return 0x80000000;  // one extended leaf
        case 3:
            return r.u32() & 0x7FFFFFFF;  // junk without bit 31
        case 4:
            return 0x80000000 + r.below(0x40);
        default:
            return 0x80000000 + 1 + r.below(9);  // up to 0x80000009
    }
}

void brand_leaves(rng& r, leaf_set& leaves) {
    char brand[48] = {};
    const uint32_t kind = r.below(5);
    // Drawn for every kind, also for those that make no use of the name. Up to 19 blanks go in
    // front of it.
    const uint32_t blanks = r.below(20);
    const char* const names[] = {"Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz",
                                 "AMD Ryzen 7 5800X 8-Core Processor",
                                 "Genuine Intel(R) CPU 0000 @ 2.00GHz", "VIA Nano processor"};
    const std::string name = std::string(blanks, ' ') + r.pick(names);
    // A name that is too long is cut at 48 characters and has no NUL: the 40-character Intel name
    // fills the array from 8 blanks on.
    for (size_t i = 0; i < 48; ++i) {
        if (kind == 0)
            brand[i] = static_cast<char>(r.below(256));  // anything, no NUL at the end
        else if (kind == 1)
            brand[i] = ' ';  // blanks only
        else if (kind == 2)
            brand[i] = '\0';  // empty
        else
            brand[i] = i < name.size() ? name[i] : '\0';
    }
    // Each leaf carries 16 characters, 4 per register. Leaf 0x80000003 (l = 1) has characters 20
    // to 23 in EBX (k = 1).
    for (uint32_t l = 0; l < 3; ++l) {
        std::array<uint32_t, 4> regs{};
        for (int k = 0; k < 4; ++k)
            regs[static_cast<size_t>(k)] = vendor_reg(brand, static_cast<int>(16 * l) + 4 * k);
        leaves[{0x80000002 + l, 0}] = regs;
    }
}

void extended_leaves(rng& r, uint32_t max_ext, leaf_set& leaves) {
    const uint32_t ebx = r.percent(80) ? 0 : value32(r);
    // Recorded even when max_ext has bit 31 clear, so that the text also covers a CPU that answers
    // this leaf with junk.
    leaves[{0x80000000, 0}] = {max_ext, ebx, 0, 0};
    if ((max_ext & 0x80000000) == 0) return;
    // Ends because max_extended returns at most 0x8000003F; a max_ext of 0xFFFFFFFF would let the
    // counter wrap around and never stop.
    for (uint32_t l = 0x80000001; l <= max_ext; ++l) {
        if (!r.percent(85)) continue;
        // The brand leaves are left to brand_leaves below, which writes all three together, as one
        // string spans them.
        if (l >= 0x80000002 && l <= 0x80000004) continue;
        switch (l) {
            case 0x80000005: {
                // L1 data (ECX) and instruction (EDX): size 31:24, ways 23:16, line 7:0
                const uint32_t ecx = fields(r, {{256, 24}, {256, 16}, {256, 0}});
                const uint32_t edx = fields(r, {{256, 24}, {256, 16}, {256, 0}});
                leaves[{l, 0}] = {value32(r), value32(r), ecx, edx};
                break;
            }
            case 0x80000006: {
                // L2 (ECX): size 31:16; L3 (EDX): size 31:18; ways code 15:12; line 7:0
                const uint32_t ecx = fields(r, {{65536, 16}, {16, 12}, {256, 0}});
                const uint32_t edx = fields(r, {{16384, 18}, {16, 12}, {256, 0}});
                leaves[{l, 0}] = {value32(r), value32(r), ecx, edx};
                break;
            }
            case 0x80000008:
                // address widths; core count 7:0 and APIC ID size 15:12 in ECX
                leaves[{l, 0}] = {r.below(65536), value32(r), fields(r, {{256, 0}, {16, 12}}), 0};
                break;
            default:
                leaves[{l, 0}] = {value32(r), value32(r), value32(r), value32(r)};
        }
    }
    // One time in ten the brand string is recorded although max_ext does not reach it.
    if (max_ext >= 0x80000004 || r.percent(10)) brand_leaves(r, leaves);
}

void write_leaves(writer& w, const leaf_set& leaves) {
    // The map is sorted by leaf and then subleaf, so the lines come out in that order however the
    // leaves were drawn.
    for (const auto& l : leaves)
        w.leaf(l.first.first, l.first.second, l.second[0], l.second[1], l.second[2], l.second[3]);
}

void write_msrs(rng& r, writer& w) {
    std::set<uint32_t> done;
    const uint32_t count = r.below(12);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = r.percent(85) ? r.pick(msr_indices) : r.u32();
        // An index drawn twice is skipped before its values are drawn, so it gets one line and
        // there may be fewer lines than `count`.
        if (!done.insert(index).second) continue;
        std::string s = "msr " + w.num(index) + w.eq();
        // Usually 1 to 3 values, in one line of five up to 12. A line then looks like "msr
        // 0x00000010= 0x00000005 0x00000007".
        const uint32_t values = 1 + r.below(r.percent(20) ? 12 : 3);
        for (uint32_t v = 0; v < values; ++v) s += " " + w.num(value64(r));
        w.line(s);
    }
}

std::string tsc_mhz(rng& r) {
    char buf[64];
    switch (r.below(6)) {
        case 0:
            return std::to_string(r.below(10000));
        case 1: {
            // Drawn in a statement of its own, as the order in which two draws among the arguments
            // of snprintf happen would be up to the compiler.
            const uint32_t whole = r.below(6000);
            // The fraction is not padded: 2400 and 5 give 2400.5, not 2400.005.
            std::snprintf(buf, sizeof buf, "%u.%u", whole, r.below(1000));
            return buf;
        }
        case 2:
            return "0";
        case 3:
            std::snprintf(buf, sizeof buf, "0x%X", r.below(100000));
            return buf;
        case 4:
            return std::to_string(r.next() % 100000000000ULL);  // far beyond any clock
        default:
            // Clocks below 1 MHz, here with padding: 7 gives 0.007, and 0 gives 0.000, another
            // spelling of zero.
            std::snprintf(buf, sizeof buf, "0.%03u", r.below(1000));
            return buf;
    }
}

void settings(rng& r, writer& w) {
    if (r.percent(3)) w.line("no-cpuid");
    // The value is drawn before line() makes its own draws for the layout.
    if (r.percent(40)) w.line("tsc-mhz " + tsc_mhz(r));
    if (r.percent(30)) w.line("tsc-start " + w.num(value64(r)));
    if (r.percent(60))
        w.line("platform " +
               w.signed_num(r.percent(80) ? r.pick(platforms) : static_cast<int32_t>(r.u32())));
    // The ring0 lines are drawn independently of each other, so a library marked absent can still
    // have missing exports or an init code in the same text.
    if (r.percent(2)) w.line("ring0 absent");
    if (r.percent(2)) {
        std::set<std::string> missing;
        const uint32_t n = 1 + r.below(3);
        for (uint32_t i = 0; i < n; ++i) {
            const std::string name = r.pick(exports);
            // The set keeps an export from being named twice, so the machine lacks one to three of
            // them.
            if (missing.insert(name).second) w.line("ring0 missing " + name);
        }
    }
    if (r.percent(5)) w.line("ring0 init " + w.signed_num(r.pick(init_codes)));
    if (r.percent(2)) w.line("ring0 iopl " + w.signed_num(r.percent(50) ? 1 : -1));
    if (r.percent(20)) {
        std::set<uint32_t> done;
        const uint32_t n = 1 + r.below(4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t reg = r.percent(80) ? r.pick(cyrix_registers) : r.below(256);
            if (done.insert(reg).second)
                w.line("cyrix " + w.num(reg) + w.eq() + w.num(r.below(256)));
        }
    }
    if (r.percent(30)) w.line("trace");
}

// Uppercase without prefix or padding, so 0 gives "0"; msr_command adds the 0x where a form calls
// for it.
std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Makes one MSR argument, from the regular forms to ones with a part missing or malformed. Index,
// value, width and shift are drawn before the form is chosen, and a form without a place for one
// of them drops it.
std::string msr_command(rng& r) {
    const uint32_t index = r.percent(80) ? r.pick(msr_indices) : r.u32();
    const std::string value = hex(value64(r));
    // Widths and shifts run up to 69, past the 64 bits of a register, and one width in ten is any
    // 32-bit number.
    const std::string width = std::to_string(r.percent(90) ? r.below(70) : r.u32());
    const std::string shift = std::to_string(r.below(70));
    switch (r.below(9)) {
        case 0:
            return (r.percent(50) ? "rdmsr:" : "RDMSR:") + hex(index);
        case 1:
            // No index at all, or one that is not a hexadecimal number.
            return "rdmsr:" + std::string(r.percent(50) ? "" : "zz");
        case 2:
            return "wrmsr:" + hex(index) + ":" + value;
        case 3:
            return "wrmsr:" + hex(index) + ":" + value + ":" + width;
        case 4:
            return "wrmsr:" + hex(index) + ":" + value + ":" + width + ":" + shift;
        case 5:
            // An index without a value, or a blank in place of both.
            return "wrmsr:" + (r.percent(50) ? hex(index) : std::string(" "));
        case 6:
            return "wrmsr:" + hex(index) + ":0x";
        case 7:
            return "rdmsr: 0x" + hex(index) + "h";
        default:
            // Mixed letter case, a 0x prefix and a blank before the value, in an otherwise full
            // command.
            return "WrMsr:0x" + hex(index) + ": " + value + ":" + width + ":" + shift;
    }
}

std::vector<std::string> arguments(rng& r) {
    const char* const singles[] = {"/s",   "-S",     "xs", "/?", "-h", "/Help",
                                   "help", "--help", "",   "x",  "/"};
    // One draw splits the cases: 30 percent get no argument, 25 percent /s, 10 percent a single
    // word, 25 percent an MSR command, and the last two groups of 5 percent mix a command with
    // other arguments.
    const uint32_t kind = r.below(100);
    if (kind < 30) return {};
    if (kind < 55) return {"/s"};
    if (kind < 65) return {r.pick(singles)};
    if (kind < 90) return {msr_command(r)};
    if (kind < 95) return {msr_command(r), "/s"};
    return {"/s", "x", msr_command(r)};
}

}  // namespace

// Two indices of one run never give the same seed: multiplying by an odd constant, the XOR and
// each step of next() can all be reversed, so different inputs stay different. A case can be made
// again from its seed alone, without the cases before it.
uint64_t case_seed(uint64_t run_seed, uint64_t index) {
    rng r(run_seed ^ (index * 0xD1B54A32D192ED03ULL));
    return r.next();
}

// Puts a case together in a fixed order: CPU 0, the other CPUs, the settings, then the command
// line. All of it draws from one generator, so a change to any step also changes what the same
// seed gives in the later ones.
soak_case random_case(uint64_t seed) {
    rng r(seed);
    writer w(r);
    w.line("# random machine, seed 0x" + hex(seed));

    const char* vendor = r.pick(vendors);
    uint32_t max_leaf = r.below(24);
    // The level count is max_leaf + 1, which wraps to 0 for 0xFFFFFFFF. Each test is drawn only if
    // the one before it failed; the last gives 24 to 63, within the limit of standard_leaves.
    if (r.percent(5))
        max_leaf = 0xFFFFFFFF;  // level count 0
    else if (r.percent(5))
        max_leaf = 0;  // level count 1
    else if (r.percent(20))
        max_leaf = 24 + r.below(40);

    leaf_set cpu0;
    // A few machines have no leaf 0 at all, though their other leaves are still written. The
    // vendor text runs through EBX, EDX and ECX in that order, so in the order EAX, EBX, ECX, EDX
    // used here offset 8 comes before offset 4.
    if (!r.percent(3))
        cpu0[{0, 0}] = {max_leaf, vendor_reg(vendor, 0), vendor_reg(vendor, 8),
                        vendor_reg(vendor, 4)};
    standard_leaves(r, max_leaf, cpu0);
    if (r.percent(90)) extended_leaves(r, max_extended(r), cpu0);
    // A leaf outside both the standard range, which ends below 64, and the extended one, which
    // starts at 0x80000000.
    if (r.percent(3)) cpu0[{0x5A4E, 0}] = {value32(r), value32(r), value32(r), value32(r)};

    // Half of the machines give the first CPU's leaves without any header line.
    if (r.percent(50)) w.line(r.percent(50) ? "CPU:" : "CPU 0:");
    write_leaves(w, cpu0);
    write_msrs(r, w);

    std::set<uint32_t> cpus;
    const uint32_t others = r.percent(50) ? r.below(9) : 0;
    for (uint32_t i = 0; i < others; ++i) {
        // Starts at 1, as CPU 0 is written already. One draw in twenty gives 0x7FFFFFFD to
        // 0x7FFFFFFF, the top of a signed 32-bit number.
        const uint32_t n = r.percent(95) ? 1 + r.below(15) : 0x7FFFFFFF - r.below(3);
        // A number drawn again is skipped, so each CPU has a single section.
        if (!cpus.insert(n).second) continue;
        w.line("CPU " + std::to_string(n) + ":");
        leaf_set leaves;
        if (r.percent(70) && cpu0.count({1, 0}) != 0) {
            std::array<uint32_t, 4> l1 = cpu0[{1, 0}];
            // Only the top byte of EBX changes: 0x00100800 with APIC ID 3 becomes 0x03100800. The
            // rest matches CPU 0, as on a machine with equal CPUs.
            l1[1] = (l1[1] & 0x00FFFFFF) | r.below(256) << 24;  // its own APIC ID
            leaves[{1, 0}] = l1;
        }
        // May replace the leaf 1 copied above with a random one, for a machine whose CPUs differ.
        // Where CPU 0 claims 0xFFFFFFFF, the 0 passed here adds no leaves.
        if (r.percent(20)) standard_leaves(r, max_leaf == 0xFFFFFFFF ? 0 : max_leaf, leaves);
        write_leaves(w, leaves);
        write_msrs(r, w);
    }
    settings(r, w);
    return {w.text(), arguments(r)};
}
