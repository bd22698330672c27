/*
 * Works out how a stored picture is turned, which stored pixel belongs at an upright position, and
 * how far decoding may be scaled down for a screen area. The functions keep no state and do not
 * call each other, so the caller swaps the sides itself before asking for a scale.
 */
#include "PictureGeometry.h"

#include "Exif.h"
#include "SlideLayout.h"

namespace lumivane {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;

} // namespace

int ExifOrientation(const unsigned char* data, std::size_t size)
{
    const std::optional<ExifTiff> tiff = ExifTiff::Open(data, size);
    if (!tiff)
        return 1;
    const int value = tiff->Short(tiff->Ifd0(), kOrientationTag).value_or(1);
    return value >= 1 && value <= 8 ? value : 1;
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

PixelPosition StoredPosition(int orientation, int x, int y, int storedWidth, int storedHeight)
{
    // Example: orientation 6, stored 4 x 3, shows stored pixel (0, 2), the bottom left, at upright
    // (0, 0).
    const int right = storedWidth - 1, bottom = storedHeight - 1;
    switch (orientation) {
    case 2: return {right - x, y};           // mirrored left to right
    case 3: return {right - x, bottom - y};  // turned half
    case 4: return {x, bottom - y};          // mirrored top to bottom
    case 5: return {y, x};                   // transposed
    case 6: return {y, bottom - x};          // shown turned a quarter clockwise
    case 7: return {right - y, bottom - x};  // transversed
    case 8: return {right - y, x};           // shown turned a quarter anticlockwise
    default: return {x, y};
    }
}

int DecodeScaleEighths(std::int32_t uprightWidth, std::int32_t uprightHeight, std::int32_t areaWidth,
    std::int32_t areaHeight)
{
    if (uprightWidth <= 0 || uprightHeight <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return 1;
    const SlideBounds fit = FitBounds(areaWidth, areaHeight, uprightWidth, uprightHeight, {}).bounds;
    // Adding 7 rounds the division up, and 64 bits keep the product from overflowing. A side of
    // 4000 needing 1920 gets 1500 at m = 3 and 2000 at m = 4, so 4 is enough.
    const auto covers = [](std::int64_t side, int m, std::int64_t needed) { return (side * m + 7) / 8 >= needed; };
    for (int m = 1; m < 8; ++m)
        if (covers(uprightWidth, m, fit.width) && covers(uprightHeight, m, fit.height))
            return m;
    return 8;
}

} // namespace lumivane
