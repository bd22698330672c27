#pragma once
// The blanks around a piece of settings text: spaces and tabs, as the settings file and
// the values written in it allow them. Nothing else counts as a blank: a line break, a
// control character or a byte beyond ASCII (GBK and UTF-8 text) is kept.
#include <string_view>

namespace lumivane {

constexpr bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// text without its leading and trailing spaces and tabs; a view into text.
constexpr std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsSpaceOrTab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpaceOrTab(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace lumivane
