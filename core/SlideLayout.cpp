#include "SlideLayout.h"

namespace lumivane {

FitResult FitBounds(std::int32_t aw, std::int32_t ah, std::int32_t pw, std::int32_t ph, SlideBounds current)
{
    FitResult result{current, false};
    SlideBounds& b = result.bounds;
    b.width = aw;
    if (pw == 0) {
        result.stoppedEarly = true;
        return result;
    }
    // Products of two 32-bit values formed in 32 bits, as the layout always did; the
    // sizes that occur (sides below 65536 and 32768) cannot overflow. Wrap explicitly
    // rather than invoke undefined behaviour for sizes outside that range.
    const auto mul = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
    };
    const std::int32_t h = mul(ph, aw) / pw;
    b.height = h;
    b.left = 0;
    b.top = (ah - h) / 2;
    if (ah < h) {
        b.height = ah;
        const std::int32_t w = ph == 0 ? 0 : mul(pw, ah) / ph;
        b.width = w;
        b.top = 0;
        b.left = (aw - w) / 2;
    }
    return result;
}

} // namespace lumivane
