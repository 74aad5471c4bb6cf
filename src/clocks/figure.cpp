// Fixed-point figures: printf for every value but an exact tie, which is rounded here.
#include "clocks/figure.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MOST_DECIMALS = 4;

}  // namespace

figure_text fixed(double v, int width, int precision) {
    figure_text t{};
    if (precision < 0 || precision > MOST_DECIMALS || !std::isfinite(v)) {
        std::snprintf(t.s, sizeof t.s, "%*.*f", width, precision, v);
        return t;
    }
    // v is a tie at P decimals when v * 2^(P+1) is an odd integer: its binary fraction
    // ends exactly one place after the P-th decimal, on a 5. Scaling by powers of two is
    // exact, and an odd double integer is below 2^53.
    const double magnitude = std::fabs(v);
    const double doubled = std::ldexp(magnitude, precision + 1);
    const bool tie = std::floor(doubled) == doubled && std::floor(doubled / 2) != doubled / 2;
    if (!tie) {
        std::snprintf(t.s, sizeof t.s, "%*.*f", width, precision, v);
        return t;
    }
    // magnitude = m / 2^(P+1), so magnitude * 10^P = m * 5^P / 2 with m * 5^P odd;
    // rounded up it is (m * 5^P + 1) / 2. Below 2^53 * 5^4, it fits 64 bits.
    uint64_t scale = 1;
    for (int i = 0; i < precision; ++i) scale *= 10;
    uint64_t five_power = 1;
    for (int i = 0; i < precision; ++i) five_power *= 5;
    const uint64_t rounded = (static_cast<uint64_t>(doubled) * five_power + 1) / 2;
    char digits[48];
    const char* sign = v < 0 ? "-" : "";
    const unsigned long long whole = rounded / scale;
    const unsigned long long fraction = rounded % scale;
    if (precision == 0)
        std::snprintf(digits, sizeof digits, "%s%llu", sign, whole);
    else
        std::snprintf(digits, sizeof digits, "%s%llu.%0*llu", sign, whole, precision, fraction);
    // Left-padded to the width, as printf pads a number.
    const std::size_t length = std::strlen(digits);
    std::size_t pad = width > 0 && static_cast<std::size_t>(width) > length
                          ? static_cast<std::size_t>(width) - length
                          : 0;
    if (pad > sizeof t.s - 1 - length) pad = sizeof t.s - 1 - length;
    std::memset(t.s, ' ', pad);
    std::memcpy(t.s + pad, digits, length + 1);
    return t;
}
