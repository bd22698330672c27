#include "StepRules.h"

namespace lumivane {

std::int32_t StepForward(std::int32_t cursor, std::int32_t count)
{
    return cursor < count - 1 ? cursor + 1 : 0;
}

std::int32_t StepBackward(std::int32_t cursor, std::int32_t count)
{
    return cursor < 1 ? count - 1 : cursor - 1;
}

} // namespace lumivane
