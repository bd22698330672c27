/*
 * Bounds-tolerant lookup and blank-entry removal for the text lists, where IsBlank decides what
 * RemoveBlankEntries drops.
 */
#include "TextList.h"

#include <algorithm>

namespace lumivane {

const std::string& EntryAt(const TextList& list, long long index)
{
    // Static because the function returns a reference, which must outlive the call on a miss.
    static const std::string empty;
    if (index < 0 || index >= static_cast<long long>(list.size()))
        return empty;
    return list[static_cast<std::size_t>(index)];
}

bool IsBlank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

void RemoveBlankEntries(TextList& list)
{
    std::erase_if(list, [](const std::string& entry) { return IsBlank(entry); });
}

} // namespace lumivane
