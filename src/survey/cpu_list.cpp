// CPU lists with ranges.
#include "survey/cpu_list.h"

namespace {

// n in decimal, appended.
void append_decimal(std::string& out, uint32_t n) {
    // Ten digits hold the largest uint32_t, 4294967295; they are filled from the end, lowest digit
    // first.
    char digits[10];
    char* first = digits + sizeof digits;
    do {
        *--first = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(first, static_cast<size_t>(digits + sizeof digits - first));
}

}  // namespace

void append_cpu_list(std::string& out, const std::vector<uint32_t>& cpus) {
    append_cpu_list(out, cpus.data(), cpus.size());
}

void append_cpu_list(std::string& out, const uint32_t* cpus, size_t count) {
    for (size_t i = 0; i < count;) {
        size_t last = i;
        while (last + 1 < count && cpus[last + 1] == cpus[last] + 1) ++last;
        // The comma depends on i, not on what `out` already holds, so a caller's earlier text gets
        // no separator.
        if (i > 0) out += ',';
        append_decimal(out, cpus[i]);
        // A run of two advances by one CPU, and its second number is written in the next round:
        // 0,1,2,5,6 becomes "0-2,5,6".
        if (last >= i + 2) {
            out += '-';
            append_decimal(out, cpus[last]);
            i = last + 1;
        } else {
            ++i;
        }
    }
}

std::string cpu_list_text(const std::vector<uint32_t>& cpus) {
    std::string text;
    append_cpu_list(text, cpus);
    return text;
}
