#pragma once
#include <cstdint>
#include <string_view>

namespace lumivane {

// ParseInteger: the one conversion of settings values to signed 32-bit integers.
// Accepts exactly: spaces (byte 32 only), an optional sign, then either decimal digits
// within -2147483648..2147483647, or a hex prefix ($, x, X, 0x, 0X) and hex digits whose
// value fits in 32 bits, taken as two's complement ($FFFFFFFF is -1) and negated after "-".
// Nothing may follow the digits. Anything else throws IntegerFormatError with
// "'<text>' is not a valid integer value".
std::int32_t ParseInteger(std::string_view text);

// Seconds times 1000 in 32-bit arithmetic that wraps, taken as unsigned milliseconds:
// the interval rule shared by the advance tick and the reload countdown.
std::uint32_t SecondsToIntervalMs(std::int32_t seconds);

} // namespace lumivane
