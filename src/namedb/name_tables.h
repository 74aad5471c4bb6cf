// The vendor tables of descriptive processor names.
#pragma once
#include <cstddef>
#include <cstdint>

// Room for the longest name, 111 characters, and its NUL; a longer one does not compile.
constexpr std::size_t NAME_TEXT_SIZE = 112;

// One inclusive key range of a table row. A row that gives one name to several ranges has one
// entry per range, all with the same row number. The name is held in the entry, not pointed
// to: pyxite-replay relocates every address in its tables at each start, and these ~400
// addresses cost more than the lookup.
struct name_range {
    uint32_t first;
    uint32_t last;
    uint16_t row;  // 1-based row of the vendor's table
    char name[NAME_TEXT_SIZE];
};

// The entries of one vendor, ascending by first key; no two ranges overlap.
struct name_table {
    const name_range* ranges;
    std::size_t size;
};

// Keyed by the full CPU ID: family, model, stepping, processor type, extended model and family.
extern const name_table intel_names;
extern const name_table amd_names;
extern const name_table shanghai_names;
extern const name_table hygon_names;

// Keyed by the 12-bit signature: family, model and stepping only.
extern const name_table cyrix_names;
extern const name_table centaur_names;
extern const name_table nsc_names;
extern const name_table umc_names;
extern const name_table sis_names;
extern const name_table rise_names;
extern const name_table nexgen_names;
extern const name_table transmeta_names;
extern const name_table vortex_names;
