// Name lookup: the vendor chooses the table and the key, bisection finds the range.
#include <algorithm>

#include "namedb/name_tables.h"
#include "namedb/namedb.h"
#include "state/cpu_state.h"

namespace {

// The full CPU ID keys the Intel, AMD, Shanghai and Hygon tables; family, model and stepping
// alone key the tables of the small vendors.
constexpr uint32_t FULL_KEY_MASK = 0xFFFFFFFF;
constexpr uint32_t SHORT_KEY_MASK = 0xFFF;

struct table_choice {
    const name_table& table;
    uint32_t key_mask;
};

table_choice choose_table(vendor_code_t vendor_code) {
    switch (vendor_code) {
        case VENDOR_AMD:
            return {amd_names, FULL_KEY_MASK};
        case VENDOR_CYRIX:
            return {cyrix_names, SHORT_KEY_MASK};
        case VENDOR_CENTAUR:
            return {centaur_names, SHORT_KEY_MASK};
        case VENDOR_NSC:
            return {nsc_names, SHORT_KEY_MASK};
        case VENDOR_UMC:
            return {umc_names, SHORT_KEY_MASK};
        case VENDOR_SIS:
            return {sis_names, SHORT_KEY_MASK};
        case VENDOR_RISE:
            return {rise_names, SHORT_KEY_MASK};
        case VENDOR_NEXGEN:
            return {nexgen_names, SHORT_KEY_MASK};
        case VENDOR_TRANSMETA:
            return {transmeta_names, SHORT_KEY_MASK};
        case VENDOR_VORTEX:
            return {vortex_names, SHORT_KEY_MASK};
        case VENDOR_SHANGHAI:
            return {shanghai_names, FULL_KEY_MASK};
        case VENDOR_HYGON:
            return {hygon_names, FULL_KEY_MASK};
        case VENDOR_INTEL:
        case VENDOR_NONE:  // an unknown vendor string, and the Elbrus, have no table of their
        case VENDOR_E2K:   // own and are looked up as Intel parts
            return {intel_names, FULL_KEY_MASK};
    }
    return {intel_names, FULL_KEY_MASK};  // a value no vendor has, as the Intel table too
}

}  // namespace

const char* find_cpu_name(vendor_code_t vendor_code, uint32_t cpu_id) {
    const table_choice choice = choose_table(vendor_code);
    const uint32_t key = cpu_id & choice.key_mask;
    const name_range* begin = choice.table.ranges;
    const name_range* end = begin + choice.table.size;
    // The last range that starts at or below the key is the only one that can hold it.
    const name_range* after = std::upper_bound(
        begin, end, key, [](uint32_t k, const name_range& r) { return k < r.first; });
    if (after == begin) return nullptr;
    const name_range& candidate = *(after - 1);
    return key <= candidate.last ? candidate.name : nullptr;
}
