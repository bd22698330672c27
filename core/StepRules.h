#pragma once
// The slide cursor's step rules. Every step wraps around against the playlist's current
// count; a cursor of -1 stands before the first entry (the show has not started yet).
#include <cstdint>
#include <string_view>

namespace lumivane {

// cursor < count - 1 ? cursor + 1 : 0
std::int32_t StepForward(std::int32_t cursor, std::int32_t count);
// cursor < 1 ? count - 1 : cursor - 1
std::int32_t StepBackward(std::int32_t cursor, std::int32_t count);

// The advance tick's step. The play order is read twice from the settings file, and each
// read decides on its own: a first read of kOrderBackward steps backward, then a second
// read of kOrderForward steps forward. Any other order leaves the cursor where it is. With
// both reads equal this is one step in that order; a save between the reads takes effect
// at the second.
std::int32_t TickStep(std::string_view firstOrder, std::string_view secondOrder, std::int32_t cursor, std::int32_t count);

// The two pictures worth decoding ahead, most likely first: where the next tick goes if
// the order stays as it is, then where a step key against that order goes (backward for
// any order but kOrderBackward).
struct LikelyNext {
    std::int32_t byTick;
    std::int32_t byKeyAgainstOrder;
};
LikelyNext LikelyNextCursors(std::string_view order, std::int32_t cursor, std::int32_t count);

} // namespace lumivane
