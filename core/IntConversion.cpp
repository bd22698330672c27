/*
 * Converts settings text to signed 32-bit integers, and seconds to milliseconds. ParseInteger
 * strips spaces, sign and hex prefix from the front, then gathers digits in 64 bits and leaves
 * through fail at the first bad character or range overrun.
 */
#include "IntConversion.h"

#include "Errors.h"

#include <string>

namespace lumivane {

namespace {

[[noreturn]] void fail(std::string_view text)
{
    throw IntegerFormatError("'" + std::string(text) + "' is not a valid integer value");
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::int32_t ParseInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string_view rest = text.substr(i);

    bool hex = false;
    if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        hex = true;
        rest.remove_prefix(1);
    } else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        hex = true;
        rest.remove_prefix(2);
    }
    // Reached with nothing left for "", "-" and a bare prefix such as "$" or "0x".
    if (rest.empty())
        fail(text);

    if (hex) {
        std::uint64_t value = 0;
        for (char c : rest) {
            const int d = hexDigit(c);
            if (d < 0)
                fail(text);
            value = value * 16 + static_cast<unsigned>(d);
            // Testing after each digit keeps value small enough that the next multiplication
            // cannot wrap, however long the text.
            if (value > 0xFFFFFFFFull)
                fail(text);
        }
        const auto bits = static_cast<std::uint32_t>(value);
        // Two's complement negation in unsigned arithmetic, so -$80000000 does not overflow.
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }

    std::uint64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            fail(text);
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        // One above the positive maximum, since "-2147483648" is valid; the test after the loop
        // refuses that magnitude without a minus.
        if (magnitude > 2147483648ull)
            fail(text);
    }
    if (!negative && magnitude > 2147483647ull)
        fail(text);
    return negative ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

std::uint32_t SecondsToIntervalMs(std::int32_t seconds)
{
    // Converting first makes the wrap well defined: -1 gives 4294966296.
    return static_cast<std::uint32_t>(seconds) * 1000u;
}

} // namespace lumivane
