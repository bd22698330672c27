#pragma once
// The slide cursor's step rules. Both wrap around against the playlist's current count.
#include <cstdint>

namespace lumivane {

// cursor < count - 1 ? cursor + 1 : 0
std::int32_t StepForward(std::int32_t cursor, std::int32_t count);
// cursor < 1 ? count - 1 : cursor - 1
std::int32_t StepBackward(std::int32_t cursor, std::int32_t count);

} // namespace lumivane
