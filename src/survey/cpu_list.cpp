// CPU lists with ranges.
#include "survey/cpu_list.h"

std::string cpu_list_text(const std::vector<uint32_t>& cpus) {
    std::string text;
    for (size_t i = 0; i < cpus.size();) {
        size_t last = i;
        while (last + 1 < cpus.size() && cpus[last + 1] == cpus[last] + 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(cpus[i]);
        if (last >= i + 2) {
            text += '-';
            text += std::to_string(cpus[last]);
            i = last + 1;
        } else {
            ++i;
        }
    }
    return text;
}
