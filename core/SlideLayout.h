#pragma once
// The fit-and-centre arithmetic of the slide view.
#include <cstdint>
#include <optional>

namespace lumivane {

struct SlideBounds {
    std::int32_t left = 0, top = 0, width = 0, height = 0;
    bool operator==(const SlideBounds&) const = default;
};

// The bounds that fit a picture of pw x ph into an area of aw x ah keeping its aspect
// ratio, centred: full width when ph * aw / pw does not exceed ah, else full height.
// Quotients and halvings truncate toward zero, in 32-bit arithmetic. With pw == 0 the
// division cannot be made: the result is the current bounds with only the width set to
// aw, and stoppedEarly is true.
struct FitResult {
    SlideBounds bounds;
    bool stoppedEarly = false;
};
FitResult FitBounds(std::int32_t aw, std::int32_t ah, std::int32_t pw, std::int32_t ph, SlideBounds current);

} // namespace lumivane
