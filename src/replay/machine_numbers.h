// The numbers of machine-file statements: unsigned with a width limit, signed 32-bit, and the
// clock rate.
#pragma once
#include <cstdint>
#include <string_view>

namespace machine_text {

enum class num_status { OK, MALFORMED, TOO_WIDE };

// An unsigned number, "0x..." hexadecimal or decimal, no larger than max.
num_status parse_unsigned(std::string_view s, uint64_t max, uint64_t& out);
// A signed 32-bit number: an optional '-', or an unsigned spelling up to 0xFFFFFFFF
// taken as its two's complement.
num_status parse_signed32(std::string_view s, int32_t& out);
// Clock rate: digits with an optional fraction, or a 0x integer.
num_status parse_mhz(std::string_view s, double& out);

}  // namespace machine_text
