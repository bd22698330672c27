/*
 * Follows the TIFF structure inside an EXIF payload to find a picture's orientation and declared
 * colour space. Each lookup opens the payload first, which checks the byte order mark and magic
 * number, then goes from IFD0 through Find, on which Short and Pointer rest. An ExifTiff points
 * into the caller's bytes without copying them, so they must outlive it. The u8, u16 and u32
 * readers check no bounds: OpenTiff's size test, has() or Find must have covered the offset first.
 */
#include "Exif.h"

#include <cstring>

namespace lumivane {

namespace {

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kExifIfdTag = 0x8769;
constexpr std::uint16_t kColorSpaceTag = 0xA001;
constexpr std::uint16_t kInteropIfdTag = 0xA005;
constexpr std::uint16_t kInteropIndexTag = 0x0001;
constexpr std::uint16_t kColorSpaceSrgb = 1;
constexpr std::uint16_t kColorSpaceUncalibrated = 0xFFFF;

} // namespace

std::optional<ExifTiff> ExifTiff::Open(const unsigned char* data, std::size_t size)
{
    if (data == nullptr || size < sizeof kExifHeader + 8 || std::memcmp(data, kExifHeader, sizeof kExifHeader) != 0)
        return std::nullopt;
    return OpenTiff(data + sizeof kExifHeader, size - sizeof kExifHeader);
}

std::optional<ExifTiff> ExifTiff::OpenChunk(const unsigned char* data, std::size_t size)
{
    // The two forms cannot be confused: a bare TIFF structure begins with 'I' or 'M', the header
    // with 'E'.
    if (data != nullptr && size >= sizeof kExifHeader && std::memcmp(data, kExifHeader, sizeof kExifHeader) == 0)
        return Open(data, size);
    return OpenTiff(data, size);
}

std::optional<ExifTiff> ExifTiff::OpenTiff(const unsigned char* tiff, std::size_t size)
{
    // Eight bytes hold the byte order mark, the magic number and IFD0's offset, so u16(2) below
    // and Ifd0() later stay inside the payload.
    if (tiff == nullptr || size < 8)
        return std::nullopt;
    bool bigEndian;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        bigEndian = false;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        bigEndian = true;
    else
        return std::nullopt;
    const ExifTiff t(tiff, size, bigEndian);
    if (t.u16(2) != 42)
        return std::nullopt;
    return t;
}

int ExifChunkOrientation(const unsigned char* data, std::size_t size)
{
    static constexpr std::uint16_t kOrientationTag = 0x0112;
    const std::optional<ExifTiff> tiff = ExifTiff::OpenChunk(data, size);
    if (!tiff)
        return 1;
    const int value = tiff->Short(tiff->Ifd0(), kOrientationTag).value_or(1);
    return value >= 1 && value <= 8 ? value : 1;
}

std::uint16_t ExifTiff::u16(std::size_t offset) const
{
    const unsigned a = tiff_[offset], b = tiff_[offset + 1];
    return static_cast<std::uint16_t>(bigEndian_ ? (a << 8) | b : (b << 8) | a);
}

std::uint32_t ExifTiff::u32(std::size_t offset) const
{
    // The names fit big-endian data; in little-endian data the first half read is the low one: 08
    // 00 00 00 gives hi 8, lo 0 and the result 8.
    const std::uint32_t hi = u16(offset), lo = u16(offset + 2);
    return bigEndian_ ? (hi << 16) | lo : (lo << 16) | hi;
}

std::optional<ExifTiff::Entry> ExifTiff::Find(std::size_t ifdOffset, std::uint16_t tag) const
{
    if (!has(ifdOffset, 2))
        return std::nullopt;
    const std::size_t entries = u16(ifdOffset);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifdOffset + 2 + 12 * i;
        // The entry count is only the payload's claim, so each entry is checked before it is read:
        // too large a count ends here, and a returned entry's value field lies wholly inside.
        if (!has(entry, 12))
            return std::nullopt;
        if (u16(entry) == tag)
            return Entry{u16(entry + 2), u32(entry + 4), entry + 8};
    }
    return std::nullopt;
}

std::optional<std::uint16_t> ExifTiff::Short(std::size_t ifdOffset, std::uint16_t tag) const
{
    const std::optional<Entry> e = Find(ifdOffset, tag);
    if (!e || e->type != kTypeShort || e->count < 1)
        return std::nullopt;
    return u16(e->valueOffset);
}

std::optional<std::size_t> ExifTiff::Pointer(std::size_t ifdOffset, std::uint16_t tag) const
{
    const std::optional<Entry> e = Find(ifdOffset, tag);
    if (!e || e->type != kTypeLong || e->count != 1)
        return std::nullopt;
    // The offset is passed on as the payload gives it; the Find that takes it next does the range
    // check.
    return u32(e->valueOffset);
}

ExifColourSpace ExifColourSpaceOf(const unsigned char* data, std::size_t size)
{
    const std::optional<ExifTiff> tiff = ExifTiff::Open(data, size);
    if (!tiff)
        return ExifColourSpace::Unstated;
    const std::optional<std::size_t> exifIfd = tiff->Pointer(tiff->Ifd0(), kExifIfdTag);
    if (!exifIfd)
        return ExifColourSpace::Unstated;
    const std::optional<std::uint16_t> colorSpace = tiff->Short(*exifIfd, kColorSpaceTag);
    if (colorSpace == kColorSpaceSrgb)
        return ExifColourSpace::Srgb;
    // A missing ColorSpace ends here too, as an empty optional equals no value.
    if (colorSpace != kColorSpaceUncalibrated)
        return ExifColourSpace::Unstated;
    const std::optional<std::size_t> interopIfd = tiff->Pointer(*exifIfd, kInteropIfdTag);
    if (!interopIfd)
        return ExifColourSpace::Unstated;
    // "R03" with its terminating NUL: four bytes, held in the value field itself.
    const std::optional<ExifTiff::Entry> index = tiff->Find(*interopIfd, kInteropIndexTag);
    // A count of 4 keeps the reads below inside the value field, which Find has already checked.
    if (!index || index->type != kTypeAscii || index->count != 4)
        return ExifColourSpace::Unstated;
    const std::size_t v = index->valueOffset;
    if (tiff->u8(v) == 'R' && tiff->u8(v + 1) == '0' && tiff->u8(v + 2) == '3' && tiff->u8(v + 3) == 0)
        return ExifColourSpace::AdobeRgb;
    return ExifColourSpace::Unstated;
}

} // namespace lumivane
