#pragma once
// Reading an APP1 "Exif\0\0" payload (the bytes after the marker's length field): its
// TIFF structure, and the colour space it declares. Nothing here reads outside
// [data, data + size), whatever the payload holds.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumivane {

// The TIFF structure of an EXIF payload.
class ExifTiff {
public:
    // None when the payload lacks the "Exif\0\0" header, a byte order mark or the TIFF
    // magic number.
    static std::optional<ExifTiff> Open(const unsigned char* data, std::size_t size);
    // The same for a bare TIFF structure, as PNG's eXIf chunk holds it; WebP's EXIF chunk
    // holds either form, and both are taken.
    static std::optional<ExifTiff> OpenChunk(const unsigned char* data, std::size_t size);

    struct Entry {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::size_t valueOffset = 0;  // of the 4-byte value field, from the TIFF header
    };
    // The entry of tag in the IFD at ifdOffset; none when the IFD or the entry lies (even
    // partly) outside the payload before the tag is found.
    std::optional<Entry> Find(std::size_t ifdOffset, std::uint16_t tag) const;
    // A SHORT entry's value (a lone SHORT sits left-aligned in the value field).
    std::optional<std::uint16_t> Short(std::size_t ifdOffset, std::uint16_t tag) const;
    // The IFD a LONG pointer entry (such as the Exif or interoperability IFD) points at.
    std::optional<std::size_t> Pointer(std::size_t ifdOffset, std::uint16_t tag) const;
    std::size_t Ifd0() const { return u32(4); }

    bool has(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }
    std::uint16_t u16(std::size_t offset) const;
    std::uint32_t u32(std::size_t offset) const;
    std::uint8_t u8(std::size_t offset) const { return tiff_[offset]; }

private:
    static std::optional<ExifTiff> OpenTiff(const unsigned char* tiff, std::size_t size);
    ExifTiff(const unsigned char* tiff, std::size_t size, bool bigEndian) : tiff_(tiff), size_(size), bigEndian_(bigEndian) {}
    const unsigned char* tiff_;
    std::size_t size_;
    bool bigEndian_;
};

// The colour space a picture's EXIF declares. sRGB: ColorSpace (0xA001 in the Exif IFD)
// is 1. Adobe RGB: ColorSpace is 0xFFFF ("uncalibrated") and the interoperability IFD's
// InteroperabilityIndex (0x0001) is "R03", as cameras set up for Adobe RGB (1998) write
// it under the DCF rules. Anything else, missing or malformed: Unstated.
// The orientation (0x0112 in IFD0, 1 to 8) of an EXIF chunk as OpenChunk takes it;
// anything missing, malformed or out of range gives 1 (stored upright).
int ExifChunkOrientation(const unsigned char* data, std::size_t size);

enum class ExifColourSpace { Unstated, Srgb, AdobeRgb };
ExifColourSpace ExifColourSpaceOf(const unsigned char* data, std::size_t size);

} // namespace lumivane
