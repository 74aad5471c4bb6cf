// The kind lines.
#include "survey/kinds_text.h"

#include <cstdio>

#include "survey/cpu_list.h"

namespace {

// The hybrid core types of leaf 0x1A EAX bits 31:24 (Intel SDM, "Hybrid Information
// Enumeration Leaf"); others are shown by number only.
const char* core_type_name(int32_t type) {
    switch (type) {
        case 0x20:
            return "Atom";
        case 0x40:
            return "Core";
        default:
            return nullptr;
    }
}

}  // namespace

std::string kind_line(const cpu_kind& kind, size_t number) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "kind %zu: CPUs ", number);
    std::string line = buf;
    line += cpu_list_text(kind.cpus);
    std::snprintf(buf, sizeof buf, " (%zu)", kind.cpus.size());
    line += buf;
    if (kind.core_type >= 0) {
        std::snprintf(buf, sizeof buf, ", core type 0x%02X", static_cast<unsigned>(kind.core_type));
        line += buf;
        if (const char* name = core_type_name(kind.core_type)) {
            line += " (";
            line += name;
            line += ')';
        }
    }
    if (!kind.differs.empty()) {
        line += "; differs from kind 0 in leaves";
        for (const uint32_t leaf : kind.differs) {
            std::snprintf(buf, sizeof buf, " 0x%X", leaf);
            line += buf;
        }
    }
    return line;
}
