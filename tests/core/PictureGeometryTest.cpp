/*
 * Checks the arithmetic between a stored photo and the screen: finding the orientation in an Exif
 * payload, mapping an upright position back to the stored pixel, and choosing the eighth at which
 * to decode. The payloads are built byte by byte by a helper, and some are then damaged by hand,
 * so those edits depend on its exact layout.
 */
#include "PictureGeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

// An APP1 payload: "Exif\0\0", a TIFF header in the given byte order, IFD0 at offset 8
// holding the given entries (tag, type, count, value as a SHORT).
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint16_t value;
};
// Positions the tests rely on: byte order mark at 6, IFD0 offset at 10, entry count at 14, first
// entry at 16, each entry 12 bytes long. The IFD0 offset counts from the mark, so 8 means position
// 14.
std::vector<unsigned char> exif(bool bigEndian, const std::vector<Entry>& entries)
{
    std::vector<unsigned char> out = {'E', 'x', 'i', 'f', 0, 0};
    const auto u16 = [&](unsigned v) {
        if (bigEndian) {
            out.push_back(static_cast<unsigned char>(v >> 8));
            out.push_back(static_cast<unsigned char>(v));
        } else {
            out.push_back(static_cast<unsigned char>(v));
            out.push_back(static_cast<unsigned char>(v >> 8));
        }
    };
    const auto u32 = [&](std::uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    u16(42);
    u32(8);
    u16(static_cast<unsigned>(entries.size()));
    for (const Entry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        u16(e.value);
        // A SHORT takes the first two of the four value bytes in either byte order; this fills the
        // rest.
        u16(0);
    }
    u32(0);
    return out;
}

} // namespace

TEST(ExifOrientation, ReadsTheTagInEitherByteOrderAndFallsBackToUpright)
{
    // A neighbour to step over: it stands before the orientation in the little endian rows and
    // after it in the big endian ones.
    const Entry width{0x0100, 3, 1, 640};
    struct Row {
        const char* name;
        std::vector<unsigned char> bytes;
        int expected;
    };
    std::vector<Row> rows;
    for (int o = 1; o <= 8; ++o) {
        rows.push_back({"little endian", exif(false, {width, {0x0112, 3, 1, static_cast<std::uint16_t>(o)}}), o});
        rows.push_back({"big endian", exif(true, {{0x0112, 3, 1, static_cast<std::uint16_t>(o)}, width}), o});
    }
    rows.push_back({"no orientation tag", exif(false, {width}), 1});
    rows.push_back({"value 0", exif(false, {{0x0112, 3, 1, 0}}), 1});
    rows.push_back({"value 9", exif(true, {{0x0112, 3, 1, 9}}), 1});
    // Read as a little endian LONG the value would still be 6, so it is the type that has to be
    // checked.
    rows.push_back({"not a SHORT", exif(false, {{0x0112, 4, 1, 6}}), 1});
    rows.push_back({"empty payload", {}, 1});
    std::vector<unsigned char> notExif = exif(false, {{0x0112, 3, 1, 6}});
    notExif[0] = 'X';
    rows.push_back({"not Exif", notExif, 1});
    std::vector<unsigned char> badOrder = exif(false, {{0x0112, 3, 1, 6}});
    badOrder[7] = 'M';
    rows.push_back({"mixed byte order mark", badOrder, 1});
    // Cut inside the entry: the entry count promises more than the payload holds.
    std::vector<unsigned char> cut = exif(false, {{0x0112, 3, 1, 6}});
    // 25 bytes: the entry loses its last three but keeps the value's low byte, 6, so the length
    // check has to cover the whole entry.
    cut.resize(6 + 8 + 2 + 9);
    rows.push_back({"entry cut short", cut, 1});
    std::vector<unsigned char> farIfd = exif(false, {{0x0112, 3, 1, 6}});
    // The offset is little endian, so 08 00 00 00 turns into 0x7F0000F0.
    farIfd[6 + 4] = 0xF0;  // IFD0 offset far past the end
    farIfd[6 + 7] = 0x7F;
    rows.push_back({"IFD offset past the end", farIfd, 1});

    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.name << " expecting " << r.expected);
        EXPECT_EQ(ExifOrientation(r.bytes.data(), r.bytes.size()), r.expected);
    }
}

TEST(ExifOrientation, MapsEachUprightCornerToTheStoredPixelShownThere)
{
    // A picture stored 4 wide and 2 high: upright it is 4 x 2 for orientations 1 to 4
    // and 2 x 4 for 5 to 8. Each row gives the stored pixel at the upright top-left and
    // at the upright top-right corner.
    struct Row {
        int orientation;
        PixelPosition topLeft, topRight;
    };
    // The eight pairs all differ, so two corners are enough to tell the orientations apart. For 6
    // the upright picture is 2 wide: (0, 0) comes from the stored (0, 1), and (1, 0) from (0, 0).
    constexpr std::array kRows = {
        Row{1, {0, 0}, {3, 0}},
        Row{2, {3, 0}, {0, 0}},
        Row{3, {3, 1}, {0, 1}},
        Row{4, {0, 1}, {3, 1}},
        Row{5, {0, 0}, {0, 1}},
        Row{6, {0, 1}, {0, 0}},
        Row{7, {3, 1}, {3, 0}},
        Row{8, {3, 0}, {3, 1}},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "orientation " << r.orientation);
        const int uprightWidth = OrientationSwapsSides(r.orientation) ? 2 : 4;
        EXPECT_EQ(StoredPosition(r.orientation, 0, 0, 4, 2), r.topLeft);
        EXPECT_EQ(StoredPosition(r.orientation, uprightWidth - 1, 0, 4, 2), r.topRight);
    }
}

TEST(DecodeScale, PicksTheSmallestEighthThatStillCoversTheFit)
{
    struct Row {
        std::int32_t pw, ph, aw, ah;
        int expected;
        const char* note;
    };
    // The fit is the largest size with the picture's proportions inside the area. For 12000 x 9000
    // in 3840 x 2160 it is 2880 x 2160: 1/8 gives 1500 wide and 2/8 gives 3000, hence 2. In the
    // last row 65535 * 32767 * 8 no longer fits in 32 bits.
    constexpr std::array kRows = {
        Row{6000, 4000, 1920, 1080, 3, "fit 1620 x 1080: 2/8 gives 1500 wide, 3/8 gives 2250"},
        Row{6000, 4000, 3840, 2160, 5, "fit 3240 x 2160"},
        Row{12000, 9000, 1920, 1080, 1, "1/8 gives 1500 x 1125 over a fit of 1440 x 1080"},
        Row{12000, 9000, 3840, 2160, 2, ""},
        Row{3840, 2160, 1920, 1080, 4, "exactly half"},
        Row{3839, 2160, 1920, 1080, 4, "1919.5 rounds up to 1920, as the decoder rounds"},
        Row{1920, 1080, 1920, 1080, 8, "7/8 would be 1680 wide"},
        Row{1600, 1200, 1920, 1080, 8, "smaller than its fit: full size, scaled up when painted"},
        Row{30000, 2000, 1920, 1080, 1, "panorama: fit 1920 x 128"},
        Row{2000, 30000, 1920, 1080, 1, "tall strip: fit 72 x 1080, 1/8 gives 250 x 3750"},
        Row{4000, 3000, 0, 0, 1, "empty area"},
        Row{0, 0, 1920, 1080, 1, "no picture"},
        Row{65535, 65535, 32767, 32767, 4, "largest sides"},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << r.pw << "x" << r.ph << " in " << r.aw << "x" << r.ah << " " << r.note);
        EXPECT_EQ(DecodeScaleEighths(r.pw, r.ph, r.aw, r.ah), r.expected);
    }
}
