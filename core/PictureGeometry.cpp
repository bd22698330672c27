#include "PictureGeometry.h"

#include "SlideLayout.h"

namespace lumivane {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

class TiffReader {
public:
    TiffReader(const unsigned char* tiff, std::size_t size, bool bigEndian)
        : tiff_(tiff), size_(size), bigEndian_(bigEndian) {}

    bool has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    std::uint16_t u16(std::size_t offset) const
    {
        const unsigned a = tiff_[offset], b = tiff_[offset + 1];
        return static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
    }
    std::uint32_t u32(std::size_t offset) const
    {
        const std::uint32_t hi = u16(offset), lo = u16(offset + 2);
        return bigEndian_ ? (hi << 16) | lo : (lo << 16) | hi;
    }

private:
    const unsigned char* tiff_;
    std::size_t size_;
    bool bigEndian_;
};

} // namespace

int ExifOrientation(const unsigned char* data, std::size_t size)
{
    static constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (data == nullptr || size < sizeof kExifHeader + 8)
        return 1;
    for (std::size_t i = 0; i < sizeof kExifHeader; ++i)
        if (data[i] != kExifHeader[i])
            return 1;
    const unsigned char* tiff = data + sizeof kExifHeader;
    const std::size_t tiffSize = size - sizeof kExifHeader;
    bool bigEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        bigEndian = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        bigEndian = true;
    else
        return 1;
    const TiffReader r(tiff, tiffSize, bigEndian);
    if (r.u16(2) != 42)
        return 1;
    const std::size_t ifd = r.u32(4);
    if (!r.has(ifd, 2))
        return 1;
    const std::size_t entries = r.u16(ifd);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        if (!r.has(entry, 12))
            return 1;
        if (r.u16(entry) != kOrientationTag)
            continue;
        if (r.u16(entry + 2) != kTypeShort || r.u32(entry + 4) < 1)
            return 1;
        const int value = r.u16(entry + 8);  // a lone SHORT sits left-aligned in the value field
        return value >= 1 && value <= 8 ? value : 1;
    }
    return 1;
}

bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

PixelPosition StoredPosition(int orientation, int x, int y, int storedWidth, int storedHeight)
{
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
    const auto covers = [](std::int64_t side, int m, std::int64_t needed) { return (side * m + 7) / 8 >= needed; };
    for (int m = 1; m < 8; ++m)
        if (covers(uprightWidth, m, fit.width) && covers(uprightHeight, m, fit.height))
            return m;
    return 8;
}

} // namespace lumivane
