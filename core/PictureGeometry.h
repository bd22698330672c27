#pragma once
// Geometry of a stored picture: the EXIF orientation that says how to show it upright,
// the pixel mapping of that orientation, and the DCT scale to decode it at for a screen.
#include <cstddef>
#include <cstdint>

namespace lumivane {

// The orientation tag (0x0112) of IFD0 in an APP1 "Exif\0\0" payload (the bytes after
// the marker's length field): 1 to 8. Anything missing, malformed or out of range gives
// 1 (stored upright). Never reads outside [data, data + size).
int ExifOrientation(const unsigned char* data, std::size_t size);

// Orientations 5 to 8 store the picture turned a quarter: its upright width is the
// stored height and its upright height the stored width.
bool OrientationSwapsSides(int orientation);

// The stored pixel shown at upright position (x, y) of a picture stored as
// storedWidth x storedHeight with the given orientation (1 to 8; others count as 1).
struct PixelPosition {
    int x = 0, y = 0;
    bool operator==(const PixelPosition&) const = default;
};
PixelPosition StoredPosition(int orientation, int x, int y, int storedWidth, int storedHeight);

// The smallest M in 1..8 for which a picture of uprightWidth x uprightHeight decoded at
// M/8 (each side rounded up, as the decoder does) still covers its fit into an area of
// areaWidth x areaHeight: the fit is drawn from at least as many pixels as it shows.
// Pictures smaller than their fit decode at 8/8. A picture without width or height, or an
// empty area, gives 1 (nothing to show).
int DecodeScaleEighths(std::int32_t uprightWidth, std::int32_t uprightHeight, std::int32_t areaWidth,
    std::int32_t areaHeight);

} // namespace lumivane
