// The integer conversion against a plain reference of the forms it accepts.
#include "Errors.h"
#include "IntConversion.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Reference: spaces, optional sign, then decimal digits (value within int32) or a hex
// prefix and hex digits (value within 32 bits, two's complement, negated after "-").
std::optional<std::int32_t> reference(const std::string& s)
{
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    int sign = 1;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        sign = s[i++] == '-' ? -1 : 1;
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    if (i == s.size())
        return std::nullopt;
    const std::string digits = s.substr(i);
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.find_first_not_of(allowed) != std::string::npos)
        return std::nullopt;
    // Leading zeros do not change the value; strip them so the length test is exact.
    const std::size_t nz = digits.find_first_not_of('0');
    const std::string significant = nz == std::string::npos ? "0" : digits.substr(nz);
    if (hex) {
        if (significant.size() > 8)
            return std::nullopt;
        const auto bits = static_cast<std::uint32_t>(std::strtoull(significant.c_str(), nullptr, 16));
        const std::int64_t value = static_cast<std::int32_t>(bits);
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(sign * value));
    }
    if (significant.size() > 10)
        return std::nullopt;
    const long long value = sign * std::strtoll(significant.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto expected = reference(text);
    std::optional<std::int32_t> actual;
    try {
        actual = lumivane::ParseInteger(text);
    } catch (const lumivane::IntegerFormatError& e) {
        // what() is a C string: compare up to the first NUL the text may hold.
        const std::string full = "'" + text + "' is not a valid integer value";
        if (std::string(e.what()) != full.substr(0, full.find('\0')))
            std::abort();
    }
    if (actual != expected)
        std::abort();
    return 0;
}
