// The document of one machine: its members in the order docs/json.md lists them, each figure
// as the report prints it (a voltage with the report's three decimals) or, for ratios, as
// decoded (multiples of 0.25, which the report shows with one decimal). A member whose figure
// the recording cannot give is null.
//
// The writer keeps one tree and sets its members anew for each machine: an object or array
// member keeps its place and its keys, so that a fleet's machines, which mostly share their
// shape, cost no allocation of a tree each (building and freeing one costs more than all the
// report's probes). A member is set through operator[], which makes a null member an object
// with the keys in the order they are set, and keeps the order of one that exists.
#include "survey/json_document.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "clocks/figure.h"
#include "state/registers.h"
#include "survey/cpu_list.h"

using json = nlohmann::ordered_json;
// The members are named as string_views ("schema"sv): the tree finds a member by a view of its
// name, where a bare literal would be copied into a std::string for each look-up.
using namespace std::string_view_literals;

namespace {

// Each byte as the code point of the same number (Latin-1), in UTF-8: valid input for the
// writer whatever the bytes are.
void set_text(json& slot, std::string_view bytes) {
    if (!slot.is_string()) slot = "";
    std::string& out = slot.get_ref<std::string&>();  // its buffer serves the next machine too
    out.clear();
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
}

void set_optional_text(json& slot, const char* s) {
    if (s != nullptr)
        set_text(slot, s);
    else
        slot = nullptr;
}

template <typename T>
void set_optional(json& slot, bool given, T value) {
    if (given)
        slot = value;
    else
        slot = nullptr;
}

// The array member with n elements, keeping the ones it has.
json& sized_array(json& slot, size_t n) {
    if (!slot.is_array()) slot = json::array();
    while (slot.size() > n) slot.erase(slot.size() - 1);
    while (slot.size() < n) slot.push_back(nullptr);
    return slot;
}

// A voltage as the power line prints it, with three decimals.
double volts(double v) { return std::strtod(fixed(v, 0, 3).s, nullptr); }

void set_signature(json& o, const machine_facts& f) {
    const uint32_t sig = f.signature;
    o["family"sv] = sig_family(sig);
    o["model"sv] = sig_model(sig);
    o["stepping"sv] = sig_stepping(sig);
    o["type"sv] = sig_type(sig);
    o["extended_family"sv] = sig >> 20 & 0xFF;
    o["extended_model"sv] = sig_ext_model(sig);
    o["display_family"sv] = display_family(sig);
    o["display_model"sv] = display_model(sig);
    o["cpu_id"sv] = f.cpu_id;
}

void set_clock(json& o, const machine_facts& f) {
    const bool nominal = f.msr_figures && f.nominal.shown;
    set_optional(o["nominal_mhz"sv], nominal, f.nominal.mhz);
    set_optional(o["turbo"sv], nominal, f.nominal.turbo);
    set_optional(o["ratio"sv], nominal, f.nominal.ratio);
    set_optional(o["bus_mhz"sv], nominal, f.nominal.bus_mhz);
    set_optional(o["measured_mhz"sv], f.tsc_figures && f.measured.measured, f.measured.mhz);
    set_optional(o["current_ratio"sv], f.msr_figures && f.current_ratio > 0, f.current_ratio);
}

void set_caches(json& slot, const machine_facts& f) {
    unsigned levels[3] = {};
    size_t n = 0;
    for (unsigned level = 1; level <= 3; ++level)
        if (f.caches.kb[level] != 0) levels[n++] = level;
    json& list = sized_array(slot, n);
    for (size_t i = 0; i < n; ++i) {
        json& e = list[i];
        e["level"sv] = levels[i];
        e["kb"sv] = f.caches.kb[levels[i]];
        e["ways"sv] = f.caches.ways[levels[i]];
    }
}

void set_brand_id(json& slot, const feature_facts& ff) {
    if (ff.brand_index == 0) {
        slot = nullptr;
        return;
    }
    slot["index"sv] = ff.brand_index;
    slot["name"sv] = brand_index_name(ff.brand_index);
}

void set_address_widths(json& slot, const feature_facts& ff) {
    if (!ff.has_address_widths) {
        slot = nullptr;
        return;
    }
    slot["physical"sv] = ff.physical_bits;
    slot["virtual"sv] = ff.linear_bits;
}

void set_apic(json& o, const feature_facts& ff) {
    o["id"sv] = ff.apic_id;
    json& mask = o["mask"sv];
    if (ff.multi_threading)
        mask = apic_id_mask(ff.logical_per_package, ff.core_ids);
    else
        mask = nullptr;
}

void set_thermal(json& slot, const machine_facts& f) {
    if (!f.has_thermal) {
        slot = nullptr;
        return;
    }
    slot["tjmax"sv] = f.thermal.tjmax;
    json& cores = sized_array(slot["cores"sv], f.thermal.temperatures.size());
    for (size_t i = 0; i < f.thermal.temperatures.size(); ++i) cores[i] = f.thermal.temperatures[i];
}

void set_power(json& slot, const machine_facts& f) {
    if (!f.has_power) {
        slot = nullptr;
        return;
    }
    const power_facts& p = f.power;
    const bool c = p.generation == POWER_GENERATION_C;
    slot["generation"sv] = c ? "C" : p.generation == POWER_GENERATION_B ? "B" : "A";
    slot["eist"sv] = p.eist != 0;
    set_optional(slot["ida"sv], !c, p.ida != 0);
    set_optional(slot["turbo"sv], c, p.ida != 0);
    set_optional(slot["programmable_limits"sv], c, p.programmable_limits != 0);
    set_optional(slot["xd"sv], c, p.xd != 0);
    slot["vcore"sv] = volts(p.vcore);
    set_optional(slot["vcore_min"sv], !c, c ? 0.0 : volts(p.vcore_low));
    set_optional(slot["vcore_max"sv], !c, c ? 0.0 : volts(p.vcore_high));
    slot["min_ratio"sv] = p.min_ratio;
    slot["max_ratio"sv] = p.max_ratio;
    set_optional(slot["current_ratio"sv], p.generation != POWER_GENERATION_A, p.current_ratio);
    set_optional(slot["boost_mhz"sv], c && !p.boost_unlimited, p.boost_mhz);
    set_optional(slot["boost_unlimited"sv], c, p.boost_unlimited);
    set_optional(slot["locked"sv], c, p.locked);
    set_optional(slot["core_total"sv], c, p.core_total);
    json& limits = slot["core_limits"sv];
    if (!c) {
        limits = nullptr;
        return;
    }
    sized_array(limits, p.listed);
    for (uint32_t i = 0; i < p.listed; ++i) limits[i] = p.core_limits[i];
}

bool same_bit(feature_bit a, feature_bit b) { return a.word == b.word && a.bit == b.bit; }

// The flags of the report's feature lines that are set, by the names /proc/cpuinfo shows (a
// bit Linux does not name by its place, 0x7.0:ebx[6]). `named` holds the flags the array
// names; machines of a fleet share most flags, and the name a place holds already stays.
void set_features(json& slot, const feature_facts& ff, std::vector<feature_bit>& named) {
    std::vector<feature_bit> flags = feature_flags_set(ff);
    std::vector<feature_bit> was;
    was.swap(named);  // nothing is named for sure until the array is whole again
    json& list = sized_array(slot, flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        if (i < was.size() && same_bit(was[i], flags[i])) continue;
        const char* name = linux_feature_name(flags[i]);
        if (name != nullptr)
            list[i] = name;
        else
            list[i] = feature_name(flags[i]);
    }
    named = std::move(flags);
}

// "x86-64-v1" to "x86-64-v4"; null for a processor that is not x86-64.
void set_level(json& slot, int level) {
    if (level > 0)
        slot = "x86-64-v" + std::to_string(level);
    else
        slot = nullptr;
}

// Each kind's CPUs as a list text, their count, and the core type of leaf 0x1A (null where
// the processor has no leaf 0x1A).
void set_kinds(json& slot, const machine_facts& f) {
    json& list = sized_array(slot, f.kinds.size());
    for (size_t i = 0; i < f.kinds.size(); ++i) {
        const cpu_kind& k = f.kinds[i];
        json& e = list[i];
        e["cpus"sv] = cpu_list_text(k.cpus);
        e["count"sv] = k.cpus.size();
        set_optional(e["core_type"sv], k.core_type >= 0, k.core_type);
    }
}

// Compact, every byte outside printable ASCII escaped. The texts are valid UTF-8 (Latin-1
// made so), so the writer finds nothing to refuse; replacing rather than throwing keeps it so.
std::string written(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

json_document_writer::json_document_writer() : tree_(new json) {}

json_document_writer::~json_document_writer() = default;

std::string json_document_writer::document(const char* source, const machine_facts& f) {
    json& d = *tree_;
    d["schema"sv] = JSON_SCHEMA_VERSION;
    set_optional_text(d["source"sv], source);
    d["cpu"sv] = f.cpu;
    if (!f.has_cpuid) {
        for (const std::string_view member :
             {"vendor", "brand", "levels", "signature", "name", "cores", "threads", "clock"})
            d[member] = nullptr;
        sized_array(d["caches"sv], 0);
        features_.clear();
        sized_array(d["features"sv], 0);
        for (const std::string_view member :
             {"brand_id", "address_widths", "apic", "thermal", "power"})
            d[member] = nullptr;
        sized_array(d["kinds"sv], 0);
        d["level"sv] = nullptr;
        return written(d);
    }
    set_text(d["vendor"sv], f.vendor);
    json& brand = d["brand"sv];
    if (f.has_brand)
        set_text(brand, f.brand);
    else
        brand = nullptr;
    json& levels = d["levels"sv];
    levels["standard"sv] = f.std_levels;
    levels["extended"sv] = f.ext_levels;
    set_signature(d["signature"sv], f);
    set_optional_text(d["name"sv], f.name);
    d["cores"sv] = f.cores;
    d["threads"sv] = f.threads;
    set_clock(d["clock"sv], f);
    set_caches(d["caches"sv], f);
    set_features(d["features"sv], f.features, features_);
    set_brand_id(d["brand_id"sv], f.features);
    set_address_widths(d["address_widths"sv], f.features);
    set_apic(d["apic"sv], f.features);
    set_thermal(d["thermal"sv], f);
    set_power(d["power"sv], f);
    set_kinds(d["kinds"sv], f);
    set_level(d["level"sv], f.level);
    return written(d);
}

std::string json_document(const char* source, const machine_facts& f) {
    return json_document_writer().document(source, f);
}

std::string json_error_line(const char* source, const std::string& reason) {
    json d;
    set_optional_text(d["source"sv], source);
    set_text(d["error"sv], reason);
    return written(d);
}
