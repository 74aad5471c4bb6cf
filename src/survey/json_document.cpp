// The document of one machine: its members in the order docs/json.md lists them, each figure
// as the report prints it (a voltage with the report's three decimals) or, for ratios, as
// decoded (multiples of 0.25, which the report shows with one decimal). A member whose figure
// the recording cannot give is null.
#include "survey/json_document.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "clocks/figure.h"
#include "survey/cpu_list.h"

namespace {

using json = nlohmann::ordered_json;

// Each byte as the code point of the same number (Latin-1), in UTF-8: valid input for the
// writer whatever the bytes are.
std::string latin1_text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | b >> 6);
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

json text(std::string_view bytes) { return json(latin1_text(bytes)); }

json optional_text(const char* s) { return s != nullptr ? text(s) : json(nullptr); }

// A voltage as the power line prints it, with three decimals.
double volts(double v) { return std::strtod(fixed(v, 0, 3).s, nullptr); }

json signature(const machine_facts& f) {
    const uint32_t sig = f.signature;
    return json{{"family", sig >> 8 & 0xF},
                {"model", sig >> 4 & 0xF},
                {"stepping", sig & 0xF},
                {"type", sig >> 12 & 0x3},
                {"extended_family", sig >> 20 & 0xFF},
                {"extended_model", sig >> 16 & 0xF},
                {"display_family", display_family(sig)},
                {"display_model", display_model(sig)},
                {"cpu_id", f.cpu_id}};
}

json clock(const machine_facts& f) {
    const bool nominal = f.msr_figures && f.nominal.shown;
    const bool measured = f.tsc_figures && f.measured.measured;
    const bool current = f.msr_figures && f.current_ratio > 0;
    return json{{"nominal_mhz", nominal ? json(f.nominal.mhz) : json(nullptr)},
                {"turbo", nominal ? json(f.nominal.turbo) : json(nullptr)},
                {"ratio", nominal ? json(f.nominal.ratio) : json(nullptr)},
                {"bus_mhz", nominal ? json(f.nominal.bus_mhz) : json(nullptr)},
                {"measured_mhz", measured ? json(f.measured.mhz) : json(nullptr)},
                {"current_ratio", current ? json(f.current_ratio) : json(nullptr)}};
}

json caches(const machine_facts& f) {
    json list = json::array();
    for (unsigned level = 1; level <= 3; ++level) {
        if (f.caches.kb[level] == 0) continue;
        list.push_back(
            json{{"level", level}, {"kb", f.caches.kb[level]}, {"ways", f.caches.ways[level]}});
    }
    return list;
}

json brand_id(const feature_facts& ff) {
    if (ff.brand_index == 0) return nullptr;
    return json{{"index", ff.brand_index}, {"name", brand_index_name(ff.brand_index)}};
}

json address_widths(const feature_facts& ff) {
    if (!ff.has_address_widths) return nullptr;
    return json{{"physical", ff.physical_bits}, {"virtual", ff.linear_bits}};
}

json apic(const feature_facts& ff) {
    return json{
        {"id", ff.apic_id},
        {"mask", ff.multi_threading ? json(apic_id_mask(ff.logical_per_package, ff.core_ids))
                                    : json(nullptr)}};
}

json thermal(const machine_facts& f) {
    if (!f.has_thermal) return nullptr;
    json cores = json::array();
    for (const int32_t t : f.thermal.temperatures) cores.push_back(t);
    return json{{"tjmax", f.thermal.tjmax}, {"cores", cores}};
}

json power(const machine_facts& f) {
    if (!f.has_power) return nullptr;
    const power_facts& p = f.power;
    const bool c = p.generation == POWER_GENERATION_C;
    const char* generation = c ? "C" : p.generation == POWER_GENERATION_B ? "B" : "A";
    const json none = nullptr;
    json limits = json::array();
    for (uint32_t i = 0; i < p.listed; ++i) limits.push_back(p.core_limits[i]);
    return json{
        {"generation", generation},
        {"eist", p.eist != 0},
        {"ida", c ? none : json(p.ida != 0)},
        {"turbo", c ? json(p.ida != 0) : none},
        {"programmable_limits", c ? json(p.programmable_limits != 0) : none},
        {"xd", c ? json(p.xd != 0) : none},
        {"vcore", volts(p.vcore)},
        {"vcore_min", c ? none : json(volts(p.vcore_low))},
        {"vcore_max", c ? none : json(volts(p.vcore_high))},
        {"min_ratio", p.min_ratio},
        {"max_ratio", p.max_ratio},
        {"current_ratio", p.generation == POWER_GENERATION_A ? none : json(p.current_ratio)},
        {"boost_mhz", c && !p.boost_unlimited ? json(p.boost_mhz) : none},
        {"boost_unlimited", c ? json(p.boost_unlimited) : none},
        {"locked", c ? json(p.locked) : none},
        {"core_total", c ? json(p.core_total) : none},
        {"core_limits", c ? limits : none},
    };
}

// Each kind's CPUs as a list text, their count, and the core type of leaf 0x1A (null where
// the processor has no leaf 0x1A).
json kinds(const machine_facts& f) {
    json list = json::array();
    for (const cpu_kind& k : f.kinds)
        list.push_back(json{{"cpus", cpu_list_text(k.cpus)},
                            {"count", k.cpus.size()},
                            {"core_type", k.core_type >= 0 ? json(k.core_type) : json(nullptr)}});
    return list;
}

json source_member(const char* source) { return optional_text(source); }

// Compact, every byte outside printable ASCII escaped. The texts are valid UTF-8 (Latin-1
// made so), so the writer finds nothing to refuse; replacing rather than throwing keeps it so.
std::string written(const json& j) { return j.dump(-1, ' ', true, json::error_handler_t::replace); }

}  // namespace

std::string json_document(const char* source, const machine_facts& f) {
    json d;
    d["schema"] = JSON_SCHEMA_VERSION;
    d["source"] = source_member(source);
    d["cpu"] = f.cpu;
    if (!f.has_cpuid) {
        for (const char* member :
             {"vendor", "brand", "levels", "signature", "name", "cores", "threads", "clock"})
            d[member] = nullptr;
        d["caches"] = json::array();
        for (const char* member : {"brand_id", "address_widths", "apic", "thermal", "power"})
            d[member] = nullptr;
        d["kinds"] = json::array();
        return written(d);
    }
    d["vendor"] = text(f.vendor);
    d["brand"] = f.has_brand ? text(f.brand) : json(nullptr);
    d["levels"] = json{{"standard", f.std_levels}, {"extended", f.ext_levels}};
    d["signature"] = signature(f);
    d["name"] = optional_text(f.name);
    d["cores"] = f.cores;
    d["threads"] = f.threads;
    d["clock"] = clock(f);
    d["caches"] = caches(f);
    d["brand_id"] = brand_id(f.features);
    d["address_widths"] = address_widths(f.features);
    d["apic"] = apic(f.features);
    d["thermal"] = thermal(f);
    d["power"] = power(f);
    d["kinds"] = kinds(f);
    return written(d);
}

std::string json_error_line(const char* source, const std::string& reason) {
    json d;
    d["source"] = source_member(source);
    d["error"] = text(reason);
    return written(d);
}
