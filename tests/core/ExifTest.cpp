#include "Exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

// An APP1 payload whose TIFF holds IFD0, the Exif IFD it points at and, when asked, the
// interoperability IFD that one points at, laid out one after the other.
struct ExifFields {
    bool bigEndian = false;
    std::optional<std::uint16_t> colorSpace{};    // SHORT 0xA001 in the Exif IFD
    // 3 is the TIFF type SHORT; a row sets 4, LONG, to show that the right value under the wrong
    // type is not accepted.
    std::uint16_t colorSpaceType = 3;
    std::optional<std::string> interopIndex{};    // ASCII 0x0001, written as 4 bytes with its NUL
    // When false, IFD0's entry gets tag 0x0100 instead. The Exif IFD is still written at the same
    // offset, but nothing points at it.
    bool exifPointer = true;
};

std::vector<unsigned char> Payload(const ExifFields& fields)
{
    std::vector<unsigned char> tiff;
    const auto u16 = [&](unsigned v) {
        const unsigned char hi = static_cast<unsigned char>(v >> 8), lo = static_cast<unsigned char>(v);
        tiff.insert(tiff.end(), fields.bigEndian ? std::initializer_list<unsigned char>{hi, lo}
                                               : std::initializer_list<unsigned char>{lo, hi});
    };
    // The halves are swapped as well as the bytes within them: little endian 0x0001001A goes out
    // as 0x001A, then 0x0001.
    const auto u32 = [&](std::uint32_t v) {
        u16(fields.bigEndian ? v >> 16 : v & 0xFFFF);
        u16(fields.bigEndian ? v & 0xFFFF : v >> 16);
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::vector<unsigned char> value;  // 4 bytes as they sit in the file, or empty for a LONG
        std::uint32_t longValue = 0;
    };
    // Writes the entry count, 12 bytes per entry and a zero offset meaning no further IFD. A
    // non-empty value must be exactly 4 bytes, or the offsets worked out in advance no longer fit.
    const auto writeIfd = [&](const std::vector<Entry>& entries) {
        u16(static_cast<unsigned>(entries.size()));
        for (const Entry& e : entries) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.value.empty())
                u32(e.longValue);
            else
                tiff.insert(tiff.end(), e.value.begin(), e.value.end());
        }
        u32(0);
    };
    // One entry takes 2 + 12 + 4 = 18 bytes, two take 30.
    const auto ifdBytes = [](std::size_t entries) { return static_cast<std::uint32_t>(2 + 12 * entries + 4); };
    tiff.insert(tiff.end(), {static_cast<unsigned char>(fields.bigEndian ? 'M' : 'I'),
                                static_cast<unsigned char>(fields.bigEndian ? 'M' : 'I')});
    u16(42);
    u32(8);
    // Offsets count from the byte-order mark, not from the "Exif" header, which is put in front at
    // the end. IFD0 starts at 8, so the Exif IFD starts at 8 + 18 = 26.
    const std::uint32_t exifIfd = 8 + ifdBytes(1);
    writeIfd({Entry{static_cast<std::uint16_t>(fields.exifPointer ? 0x8769 : 0x0100), 4, 1, {}, exifIfd}});
    std::vector<Entry> exif;
    if (fields.colorSpace) {
        const unsigned cs = *fields.colorSpace;
        // A SHORT fills the first two bytes of the value field in either byte order, with the
        // padding after it. Writing it as a 32-bit number would put it in the wrong half for big
        // endian.
        std::vector<unsigned char> v = fields.bigEndian ? std::vector<unsigned char>{static_cast<unsigned char>(cs >> 8), static_cast<unsigned char>(cs), 0, 0}
                           : std::vector<unsigned char>{static_cast<unsigned char>(cs), static_cast<unsigned char>(cs >> 8), 0, 0};
        exif.push_back({0xA001, fields.colorSpaceType, 1, v});
    }
    // The pointer entry is not in the vector yet but takes room, so it is counted here. With a
    // colour space and an index the result is 26 + 30 = 56.
    const std::uint32_t interopIfd = exifIfd + ifdBytes(exif.size() + (fields.interopIndex ? 1 : 0));
    if (fields.interopIndex)
        exif.push_back({0xA005, 4, 1, {}, interopIfd});
    writeIfd(exif);
    if (fields.interopIndex) {
        std::vector<unsigned char> v(fields.interopIndex->begin(), fields.interopIndex->end());
        // Pads "R03" with its NUL to the 4 bytes the entry's count announces.
        v.resize(4, 0);
        writeIfd({Entry{0x0001, 2, 4, v}});
    }
    static constexpr unsigned char kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<unsigned char> out(sizeof kHeader + tiff.size());
    std::copy(std::begin(kHeader), std::end(kHeader), out.begin());
    std::copy(tiff.begin(), tiff.end(), out.begin() + sizeof kHeader);
    return out;
}

} // namespace

TEST(ExifColourSpace, AdobeRgbOnlyWhenUncalibratedWithTheR03Index)
{
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        ExifColourSpace expected;
    };
    const auto A = ExifColourSpace::AdobeRgb, S = ExifColourSpace::Srgb, U = ExifColourSpace::Unstated;
    std::vector<Row> rows = {
        {"uncalibrated + R03, little endian", Payload({.colorSpace = 0xFFFF, .interopIndex = "R03"}), A},
        {"uncalibrated + R03, big endian", Payload({.bigEndian = true, .colorSpace = 0xFFFF, .interopIndex = "R03"}), A},
        {"sRGB + R98", Payload({.colorSpace = 1, .interopIndex = "R98"}), S},
        {"sRGB + R03 (the colour space wins)", Payload({.colorSpace = 1, .interopIndex = "R03"}), S},
        {"uncalibrated + R98", Payload({.colorSpace = 0xFFFF, .interopIndex = "R98"}), U},
        {"uncalibrated, no interoperability IFD", Payload({.colorSpace = 0xFFFF}), U},
        {"uncalibrated + THM", Payload({.colorSpace = 0xFFFF, .interopIndex = "THM"}), U},
        {"R03 without a colour space", Payload({.interopIndex = "R03"}), U},
        {"colour space not a SHORT", Payload({.colorSpace = 0xFFFF, .colorSpaceType = 4, .interopIndex = "R03"}), U},
        {"no Exif IFD pointer", Payload({.colorSpace = 0xFFFF, .interopIndex = "R03", .exifPointer = false}), U},
        {"empty payload", {}, U},
    };
    // Every cut of a good payload short of its end: a pointer or an entry then lies
    // outside, and nothing is read past the cut (the address sanitizer build checks that).
    const std::vector<unsigned char> good = Payload({.colorSpace = 0xFFFF, .interopIndex = "R03"});
    // The full payload is 6 + 74 = 80 bytes, so the cuts run from 0 to 75. The longest still loses
    // the last byte of the index value. Stopping there matters: a cut that lost just the final
    // 4-byte IFD offset would leave every entry whole.
    for (std::size_t n = 0; n + 4 < good.size(); n += 5)
        rows.push_back({"cut short", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), U});

    for (const Row& r : rows) {
        // The cut rows share one name, so the size tells them apart.
        SCOPED_TRACE(testing::Message() << r.name << ", " << r.bytes.size() << " bytes");
        // A copy of exactly its size, so reading past the end is a heap overflow.
        const auto exact = std::make_unique<unsigned char[]>(std::max<std::size_t>(r.bytes.size(), 1));
        std::copy(r.bytes.begin(), r.bytes.end(), exact.get());
        // Empty rows, the cut at 0 included, pass a null pointer with size 0.
        EXPECT_EQ(ExifColourSpaceOf(r.bytes.empty() ? nullptr : exact.get(), r.bytes.size()), r.expected);
    }
}

// PNG's eXIf holds the bare TIFF structure, WebP's EXIF chunk either form: both read;
// anything that is no TIFF, or an orientation out of range, is upright.
TEST(ExifChunk, OrientationWithOrWithoutTheExifHeader)
{
    // Little-endian TIFF, IFD0 at 8 holding one SHORT entry 0x0112.
    const auto tiff = [](unsigned orientation, bool bigEndian) {
        std::string t = bigEndian ? std::string("MM\0\x2a\0\0\0\x08", 8) : std::string("II\x2a\0\x08\0\0\0", 8);
        const auto u16 = [&](unsigned v) {
            const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
            t += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        };
        u16(1);
        u16(0x0112), u16(3), u16(bigEndian ? 0 : 1), u16(bigEndian ? 1 : 0), u16(orientation), u16(0);
        u16(0), u16(0);
        return t;
    };
    struct Row {
        std::string chunk;
        int expected;
    };
    const Row rows[] = {
        {tiff(6, false), 6},
        {tiff(8, true), 8},
        {std::string("Exif\0\0", 6) + tiff(3, false), 3},
        {tiff(9, false), 1},
        {tiff(6, false).substr(0, 12), 1},  // the entry cut off
        {"IIxx", 1},
        {"", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        EXPECT_EQ(ExifChunkOrientation(reinterpret_cast<const unsigned char*>(row.chunk.data()), row.chunk.size()),
            row.expected);
    }
    // The plain APP1 reading still asks for the header.
    const std::string bare = tiff(6, false);
    EXPECT_FALSE(ExifTiff::Open(reinterpret_cast<const unsigned char*>(bare.data()), bare.size()).has_value());
}
