#pragma once
// The hidden text lists of the main window (the playlist and the rescan list): ordered
// bare names, one per line.
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

using TextList = std::vector<std::string>;

// The entry at index, or the empty text for any index outside the list.
const std::string& EntryAt(const TextList& list, long long index);

// Every byte of text is 32 or less (space and control characters); true for "".
bool IsBlank(std::string_view text);

// Removes blank entries, keeping the others in their order.
void RemoveBlankEntries(TextList& list);

} // namespace lumivane
