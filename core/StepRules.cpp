/*
 * Pure cursor arithmetic: the tick and the look-ahead both build on the two single steps, which
 * alone hold the wrap rules.
 */
#include "StepRules.h"

#include "Settings.h"

namespace lumivane {

std::int32_t StepForward(std::int32_t cursor, std::int32_t count)
{
    // A cursor past the end, as after the list shrank, also gives 0.
    return cursor < count - 1 ? cursor + 1 : 0;
}

std::int32_t StepBackward(std::int32_t cursor, std::int32_t count)
{
    // An empty list gives -1.
    return cursor < 1 ? count - 1 : cursor - 1;
}

std::int32_t TickStep(std::string_view firstOrder, std::string_view secondOrder, std::int32_t cursor, std::int32_t count)
{
    if (firstOrder == kOrderBackward)
        cursor = StepBackward(cursor, count);
    // Works on the cursor already moved: of 3, 0 goes to 2, then back to 0.
    if (secondOrder == kOrderForward)
        cursor = StepForward(cursor, count);
    return cursor;
}

LikelyNext LikelyNextCursors(std::string_view order, std::int32_t cursor, std::int32_t count)
{
    const std::int32_t against = order == kOrderBackward ? StepForward(cursor, count) : StepBackward(cursor, count);
    return {TickStep(order, order, cursor, count), against};
}

} // namespace lumivane
