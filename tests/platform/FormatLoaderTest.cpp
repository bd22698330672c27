// The loader on the formats beside JPEG: each kind's pixels upright and over the
// backdrop, its profile and orientation honoured, its bad files failed with a reason.
#include "Errors.h"
#include "IccFixtures.h"
#include "JpegFixtures.h"
#include "PictureFixtures.h"
#include "PictureLoader.h"
#include "TempDir.h"

#include <QColor>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Plain ints, so that differences between channels can be negative without wrapping.
struct Colour {
    int r, g, b;
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
// The three channels differ enough to be told from black and from each other's places: at a
// tolerance of 2, black fails on blue (0 against 6), and so does the backdrop with red and blue
// swapped (6, 0, 1).
constexpr Colour kBackdrop{1, 0, 6};

::testing::AssertionResult Near(const QImage& image, int x, int y, Colour expected, int tolerance)
{
    // Each channel must be within the tolerance by itself; a large error in one is not averaged
    // away by the others.
    const QColor c = image.pixelColor(x, y);
    if (std::abs(c.red() - expected.r) <= tolerance && std::abs(c.green() - expected.g) <= tolerance &&
        std::abs(c.blue() - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    // Returning the text with the result lets EXPECT_TRUE print the pixel's place and both
    // colours, where a plain bool would only say false.
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << c.red() << ", " << c.green()
                                         << ", " << c.blue() << "), expected (" << expected.r << ", " << expected.g
                                         << ", " << expected.b << ")";
}

// Samples the middle of each quadrant, away from the seams where scaling or lossy coding blends
// neighbours. For 64 x 48 the points are (16, 12), (48, 12), (16, 36) and (48, 36). Four different
// colours also reveal a picture that is turned or mirrored.
void ExpectQuadrants(const QImage& image, Colour tl, Colour tr, Colour bl, Colour br, int tolerance)
{
    const int w = image.width(), h = image.height();
    EXPECT_TRUE(Near(image, w / 4, h / 4, tl, tolerance));
    EXPECT_TRUE(Near(image, 3 * w / 4, h / 4, tr, tolerance));
    EXPECT_TRUE(Near(image, w / 4, 3 * h / 4, bl, tolerance));
    EXPECT_TRUE(Near(image, 3 * w / 4, 3 * h / 4, br, tolerance));
}

// The colour expected when a pixel of this alpha lies over the backdrop, with 127 added so that
// the division rounds to nearest. Red at alpha 128 gives (128, 0, 3): its blue is (6 * 127 + 127)
// / 255 = 3. Alpha 0 gives the backdrop exactly and alpha 255 the colour itself.
Colour Mix(Colour c, int alpha)
{
    const auto m = [&](int v, int b) { return (v * alpha + b * (255 - alpha) + 127) / 255; };
    return {m(c.r, kBackdrop.r), m(c.g, kBackdrop.g), m(c.b, kBackdrop.b)};
}

// The weights add up to 256, so white stays 255 after the shift. Red becomes 255 * 77 >> 8 = 76,
// green 149 and blue 28, far enough apart for a tolerance of 2 to tell the quadrants from each
// other.
Colour Grey(Colour c) { const int v = (c.r * 77 + c.g * 150 + c.b * 29) >> 8; return {v, v, v}; }

// GoogleTest makes a new fixture for each test, so tests share neither folder nor loader. Within
// one test a single loader takes all the rows in turn, which also shows that nothing of one
// picture leaks into the next.
class FormatLoaderTest : public ::testing::Test {
protected:
    TempDir dir;
    PictureLoader loader;

    // Rows pass the same name again and again, each write taking the place of the row before. The
    // path is returned as a string because that is what Load is given.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        const auto path = dir / name;
        WriteFileBytes(path, bytes);
        return path.string();
    }
};

} // namespace

TEST_F(FormatLoaderTest, PngOfEveryKindShowsItsPixelsUprightOverTheBackdrop)
{
    // Three channels per pixel, so the green bytes sit at 1, 4, 7 and so on. Taking the second
    // frame by mistake would show green in all four quadrants and fail on three of them.
    const Pixels second = QuadrantImage(64, 48, 3);
    Pixels greenFrame = second;
    std::fill(greenFrame.bytes.begin(), greenFrame.bytes.end(), 0);
    for (std::size_t i = 1; i < greenFrame.bytes.size(); i += 3)
        greenFrame.bytes[i] = 255;
    // The size and the four corners are those of the picture as shown, after its orientation is
    // applied, not as stored.
    struct Row {
        const char* what;
        Pixels pixels;
        PngOptions options;
        int width, height;  // upright
        Colour tl, tr, bl, br;
    };
    // Orientation 6 swaps the sides, 64 x 48 becoming 48 x 64, and moves each quadrant one place
    // clockwise: the stored bottom left (blue) is shown at the top left and the stored top left
    // (red) at the top right.
    const std::string turned = TiffWithOrientation(6);
    // The animated row holds only the address of greenFrame, so that picture has to outlive the
    // loop below, where the rows are encoded.
    const Row rows[] = {
        {"rgb", QuadrantImage(64, 48, 3), {}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"rgb, 16-bit", QuadrantImage(64, 48, 3), {.sixteenBit = true}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"rgba, opaque", QuadrantImage(64, 48, 4), {}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"rgba, half", QuadrantImage(64, 48, 4, 128), {}, 64, 48, Mix(kRed, 128), Mix(kGreen, 128), Mix(kBlue, 128), Mix(kWhite, 128)},
        {"rgba, clear", QuadrantImage(64, 48, 4, 0), {}, 64, 48, kBackdrop, kBackdrop, kBackdrop, kBackdrop},
        {"rgba 16-bit, half", QuadrantImage(64, 48, 4, 128), {.sixteenBit = true}, 64, 48, Mix(kRed, 128), Mix(kGreen, 128),
            Mix(kBlue, 128), Mix(kWhite, 128)},
        {"grey", QuadrantImage(64, 48, 1), {}, 64, 48, Grey(kRed), Grey(kGreen), Grey(kBlue), Grey(kWhite)},
        {"grey, alpha clear", QuadrantImage(64, 48, 2, 0), {}, 64, 48, kBackdrop, kBackdrop, kBackdrop, kBackdrop},
        {"palette, tRNS", QuadrantImage(64, 48, 4, 0), {.palette = true}, 64, 48, kBackdrop, kBackdrop, kBackdrop, kBackdrop},
        {"palette", QuadrantImage(64, 48, 3), {.palette = true}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"interlaced", QuadrantImage(64, 48, 3), {.interlaced = true}, 64, 48, kRed, kGreen, kBlue, kWhite},
        // Stored turned a quarter anticlockwise: shown turned back clockwise.
        {"eXIf 6", QuadrantImage(64, 48, 3), {.exif = turned}, 48, 64, kBlue, kRed, kWhite, kGreen},
        {"animated: the default image", QuadrantImage(64, 48, 3), {.secondFrame = &greenFrame}, 64, 48, kRed, kGreen, kBlue, kWhite},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file("p.png", EncodePng(row.pixels, row.options));
        // The box is far larger than the picture, which must come back at its own size: fitting
        // reduces but never enlarges.
        LoadedPicture p = loader.Load(path, QSize(4000, 4000));
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_EQ(p.pixels.size(), QSize(row.width, row.height));
        // None of these files carries a colour profile, so there must be no conversion left for
        // the caller to make.
        EXPECT_TRUE(p.toSrgb.IsNone());
        ExpectQuadrants(p.pixels, row.tl, row.tr, row.bl, row.br, 2);
    }
}

// Decoded by whole factors as the rows come, never below the fit; a picture with its
// iCCP profile comes with the conversion lcms2 makes of it.
TEST_F(FormatLoaderTest, PngIsReducedToItsFitAndConvertedByItsProfile)
{
    const std::string big = file("big.png", EncodePng(QuadrantImage(2000, 1500, 3)));
    const LoadedPicture p = loader.Load(big, QSize(400, 300));
    // The reported width and height stay those of the file, while only the pixels are reduced.
    // Both are needed, as the second can no longer be worked out exactly from the first.
    EXPECT_EQ(p.width, 2000);
    EXPECT_EQ(p.height, 1500);
    EXPECT_EQ(p.pixels.size(), QSize(400, 300));  // 2000 / 5
    ExpectQuadrants(p.pixels, kRed, kGreen, kBlue, kWhite, 2);
    // A 4:3 picture in a box of 450 x 300 is bound by the height and fits as 400 x 300, hence 400
    // and not 450 as the lower limit. The upper limit leaves the choice of factor open: 2000 / 3
    // would still pass, 2000 / 2 = 1000 would not.
    const LoadedPicture odd = loader.Load(big, QSize(450, 300));
    EXPECT_GE(odd.pixels.width(), 400);
    EXPECT_LE(odd.pixels.width(), 2 * 450);

    const std::string p3 = file("p3.png", EncodePng(QuadrantImage(64, 48, 3), {.iccProfile = DisplayP3Profile()}));
    // Loading does not convert by itself. It hands over the pixels with the conversion beside
    // them, and ConvertToSrgb then changes the picture in place, which is why this one is not
    // const.
    LoadedPicture converted = loader.Load(p3, QSize(4000, 4000));
    // ASSERT, because the checks below mean nothing when there is no conversion to apply.
    ASSERT_FALSE(converted.toSrgb.IsNone());
    // The note is for something the operator should know, such as a profile left unused. A profile
    // that is used leaves it empty.
    EXPECT_EQ(converted.note, "");
    ConvertToSrgb(converted);
    // Display P3's pure green lies outside sRGB: clipped to it, red pulled out of it.
    const QColor green = converted.pixels.pixelColor(48, 12);
    EXPECT_EQ(green.green(), 255);
    EXPECT_LT(green.red(), 10);
}

TEST_F(FormatLoaderTest, BadPngFilesFailWithTheirReason)
{
    // The bad files below are mostly made from this one, so each differs from a loadable file in
    // one respect.
    const std::string good = EncodePng(QuadrantImage(64, 48, 3));
    struct Row {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string badCrc = good;
    // XOR with a value other than zero is certain to change the byte, whatever the encoder wrote
    // there.
    badCrc[good.size() / 2] ^= 0x55;  // inside IDAT
    // After the header (8 + 25 bytes) an eXIf chunk claims 2 GiB: libpng would take that
    // memory before reading the few bytes that follow.
    const std::string hugeExif = good.substr(0, 33) + std::string("\x7f\xff\xff\xff" "eXIf" "MM\0*", 12) + good.substr(33);
    // The two header-only files fail at different points. 65535 x 65535 is over four thousand
    // million pixels and is refused for its size, while 2000 x 2000 is accepted as a size and
    // fails because no rows follow. The last row's number is 0x7FFFFFFF, the length written into
    // the added chunk.
    const Row rows[] = {
        {"empty", "", "Premature end of PNG file"},
        {"not a PNG", "GIF89a..........", "Not a PNG file"},
        {"cut in the rows", good.substr(0, good.size() / 2), "Premature end of PNG file"},
        {"65535 x 65535", PngHeaderOnly(65535, 65535), "PNG picture too large (65535 x 65535 pixels)"},
        {"header larger than its rows", PngHeaderOnly(2000, 2000), "Not enough image data"},
        {"damaged rows", badCrc, "IDAT"},
        {"a chunk longer than the file", hugeExif, "Premature end of PNG file (a chunk of 2147483647 bytes)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file("bad.png", row.bytes);
        try {
            loader.Load(path, QSize(1920, 1080));
            // Reached only when Load did not throw. It records the failure without leaving the
            // loop, so the remaining rows are still tried.
            ADD_FAILURE() << "loaded";
        } catch (const PictureError& e) {
            // Looks for the expected words anywhere in the message, since part of it may come from
            // the library. Only PictureError is caught: an exception of another type ends the test
            // as a failure.
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
        // The loader is fit for the next picture.
        EXPECT_EQ(loader.Load(file("good.png", good), QSize(1920, 1080)).width, 64);
    }
}

TEST_F(FormatLoaderTest, WebpOfEveryKindShowsItsPixelsUprightOverTheBackdrop)
{
    // Same purpose as the green frame of the PNG test: it sets every second byte of three to 255,
    // so that showing the later frame could not pass for the first.
    Pixels greenFrame = QuadrantImage(64, 48, 3);
    for (std::size_t i = 0; i < greenFrame.bytes.size(); ++i)
        greenFrame.bytes[i] = i % 3 == 1 ? 255 : 0;
    const std::string turned = TiffWithOrientation(6);
    // The length is given because the header ends in two zero bytes, at which a plain literal
    // would be cut. Orientation 8 turns the other way from 6: the stored top right (green) is
    // shown at the top left and the stored top left (red) at the bottom left.
    const std::string turnedWithHeader = std::string("Exif\0\0", 6) + TiffWithOrientation(8);
    struct Row {
        const char* what;
        Pixels pixels;
        WebpOptions options;
        int width, height;
        Colour tl, tr, bl, br;
        // Set per row, because the coding decides how exact the result can be: 0 for lossless
        // pixels, 1 where blending with the backdrop rounds, 24 for lossy opaque colour.
        int tolerance;
    };
    const Row rows[] = {
        {"lossy", QuadrantImage(64, 48, 3), {}, 64, 48, kRed, kGreen, kBlue, kWhite, 24},
        {"lossless", QuadrantImage(64, 48, 3), {.lossless = true}, 64, 48, kRed, kGreen, kBlue, kWhite, 0},
        {"lossless, half alpha", QuadrantImage(64, 48, 4, 128), {.lossless = true}, 64, 48, Mix(kRed, 128), Mix(kGreen, 128),
            Mix(kBlue, 128), Mix(kWhite, 128), 1},
        {"lossy, clear", QuadrantImage(64, 48, 4, 0), {}, 64, 48, kBackdrop, kBackdrop, kBackdrop, kBackdrop, 2},
        {"EXIF 6, bare", QuadrantImage(64, 48, 3), {.lossless = true, .exif = turned}, 48, 64, kBlue, kRed, kWhite, kGreen, 0},
        {"EXIF 8, with its header", QuadrantImage(64, 48, 3), {.lossless = true, .exif = turnedWithHeader}, 48, 64, kGreen,
            kWhite, kRed, kBlue, 0},
        {"animated: the first frame", QuadrantImage(64, 48, 3), {.lossless = true, .secondFrame = &greenFrame}, 64, 48, kRed,
            kGreen, kBlue, kWhite, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file("p.webp", EncodeWebp(row.pixels, row.options));
        LoadedPicture p = loader.Load(path, QSize(4000, 4000));
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_EQ(p.pixels.size(), QSize(row.width, row.height));
        ExpectQuadrants(p.pixels, row.tl, row.tr, row.bl, row.br, row.tolerance);
    }
}

// Scaled by the decoder straight to the fit; the ICCP profile converted as a JPEG's.
TEST_F(FormatLoaderTest, WebpIsDecodedAtItsFitAndConvertedByItsProfile)
{
    // Lossless, so that the colours checked after scaling are not also blurred by the coding, and
    // a tolerance of 2 is enough.
    const std::string big = file("big.webp", EncodeWebp(QuadrantImage(2000, 1500, 3), {.lossless = true}));
    const LoadedPicture p = loader.Load(big, QSize(400, 400));
    EXPECT_EQ(p.width, 2000);
    // The fit keeps the proportions: 2000 x 1500 in a square of 400 is scaled by 1 / 5 to 400 x
    // 300.
    EXPECT_EQ(p.pixels.size(), QSize(400, 300));
    ExpectQuadrants(p.pixels, kRed, kGreen, kBlue, kWhite, 2);
    // Turned: the fit is of the upright picture.
    const std::string turned =
        file("turned.webp", EncodeWebp(QuadrantImage(2000, 1500, 3), {.lossless = true, .exif = TiffWithOrientation(6)}));
    // Upright this picture is 1500 x 2000, so the height now meets the limit and the width comes
    // to 300.
    EXPECT_EQ(loader.Load(turned, QSize(400, 400)).pixels.size(), QSize(300, 400));

    const std::string p3 =
        file("p3.webp", EncodeWebp(QuadrantImage(64, 48, 3), {.lossless = true, .iccProfile = DisplayP3Profile()}));
    LoadedPicture converted = loader.Load(p3, QSize(4000, 4000));
    ASSERT_FALSE(converted.toSrgb.IsNone());
    ConvertToSrgb(converted);
    const QColor green = converted.pixels.pixelColor(48, 12);
    EXPECT_EQ(green.green(), 255);
    EXPECT_LT(green.red(), 10);
    // A CMYK profile describes four inks and cannot be applied to RGB pixels. The picture must
    // still load, without a conversion and with a note that says why.
    const std::string cmyk =
        file("cmyk.webp", EncodeWebp(QuadrantImage(64, 48, 3), {.lossless = true, .iccProfile = CmykProfile()}));
    const LoadedPicture unusable = loader.Load(cmyk, QSize(4000, 4000));
    EXPECT_TRUE(unusable.toSrgb.IsNone());
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the note begins with the fixed words while leaving the rest of it free.
    EXPECT_EQ(unusable.note.rfind(ColourProfiles::kNotUsed, 0), 0u) << unusable.note;
    // A profile's colour space field may hold any four bytes, none of lcms2's names.
    std::string unknownSpace = DisplayP3Profile();
    // In an ICC header, bytes 16 to 19 name the colour space of the data. Four bytes take the
    // place of four, so the offsets stored in the profile still hold.
    unknownSpace.replace(16, 4, "\xB6\xB8\xBD\xDF");
    const std::string odd =
        file("odd.webp", EncodeWebp(QuadrantImage(64, 48, 3), {.lossless = true, .iccProfile = unknownSpace}));
    const LoadedPicture oddSpace = loader.Load(odd, QSize(4000, 4000));
    EXPECT_TRUE(oddSpace.toSrgb.IsNone());
    // The whole note is compared here: the unknown space is described in words, and its raw bytes
    // do not reach the text.
    EXPECT_EQ(oddSpace.note, std::string(ColourProfiles::kNotUsed) + "it is for another colour space's pixels, the picture's are RGB");
}

TEST_F(FormatLoaderTest, BadWebpFilesFailWithTheirReason)
{
    const std::string good = EncodeWebp(QuadrantImage(64, 48, 3));
    std::string lying = EncodeWebp(QuadrantImage(64, 48, 3), {.exif = TiffWithOrientation(1)});  // VP8X: canvas size
    // The VP8X canvas claims 16384 x 16384 (stored minus one, 24 bits each).
    const std::size_t vp8x = lying.find("VP8X");
    // The position is used as an index below, so a file without this chunk has to stop the test
    // here.
    ASSERT_NE(vp8x, std::string::npos);
    // The canvas size begins 12 bytes after the chunk's name starts: 4 for the name, 4 for the
    // chunk's length, 4 for flags. Each side is written lowest byte first as FF 3F 00, which is
    // 0x3FFF = 16383, read as 16384.
    for (int i = 0; i < 6; ++i)
        lying[vp8x + 12 + i] = i % 3 == 2 ? '\0' : (i % 3 == 0 ? '\xFF' : '\x3F');
    std::string damaged = good;
    // The first 40 bytes are left as they are, so the file is still recognised as WebP and the
    // failure comes from its picture data.
    for (std::size_t i = 40; i < damaged.size(); i += 7)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    struct Row {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The last two rows ask only for "WebP" in the message, as the exact wording for damaged data
    // depends on where decoding stops.
    const Row rows[] = {
        {"empty", "", "Not a WebP file"},
        {"not a WebP", "RIFF\x10\0\0\0WAVEfmt ", "Not a WebP file"},
        {"cut in half", good.substr(0, good.size() / 2), "Premature end of WebP file"},
        {"canvas unlike its image", lying, "WebP"},
        {"damaged data", damaged, "WebP"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file("bad.webp", row.bytes);
        try {
            loader.Load(path, QSize(1920, 1080));
            ADD_FAILURE() << "loaded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
        // Loading a good file after each bad one shows that a throw leaves no half-finished
        // decoder state behind in the shared loader.
        EXPECT_EQ(loader.Load(file("good.webp", good), QSize(1920, 1080)).width, 64);
    }
}

// libheif turns the picture by the file's own transforms; an EXIF orientation in the
// file (which writers keep as it was before the turn) is never applied on top.
TEST_F(FormatLoaderTest, HeicAndAvifShowUprightByTheirOwnTransformsInTheirColours)
{
    const std::string exif6 = ExifWithOrientation(6);
    // Each row has a file name of its own, so that the extensions .heic, .avif and .heif all pass
    // through Load.
    struct Row {
        const char* what;
        const char* name;
        Pixels pixels;
        HeifOptions options;
        int width, height;
        Colour tl, tr, bl, br;
    };
    // The rows with orientation 6 must look the same with and without the EXIF tag: applying both
    // would turn the picture twice, to 64 x 48 again. With the tag alone the picture stays as
    // stored.
    const Row rows[] = {
        {"heic", "p.heic", QuadrantImage(64, 48, 3), {}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"avif", "p.avif", QuadrantImage(64, 48, 3), {.av1 = true}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"heif named", "p.heif", QuadrantImage(64, 48, 3), {}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"heic, irot for 6", "turned.heic", QuadrantImage(64, 48, 3), {.orientation = 6}, 48, 64, kBlue, kRed, kWhite, kGreen},
        {"heic, irot for 6 and EXIF 6", "twice.heic", QuadrantImage(64, 48, 3), {.orientation = 6, .exif = exif6}, 48, 64, kBlue,
            kRed, kWhite, kGreen},
        {"heic, EXIF 6 alone", "exif.heic", QuadrantImage(64, 48, 3), {.exif = exif6}, 64, 48, kRed, kGreen, kBlue, kWhite},
        {"avif, alpha clear", "clear.avif", QuadrantImage(64, 48, 4, 0), {.av1 = true}, 64, 48, kBackdrop, kBackdrop, kBackdrop,
            kBackdrop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file(row.name, EncodeHeif(row.pixels, row.options));
        LoadedPicture p = loader.Load(path, QSize(4000, 4000));
        EXPECT_EQ(p.width, row.width);
        EXPECT_EQ(p.height, row.height);
        EXPECT_EQ(p.pixels.size(), QSize(row.width, row.height));
        EXPECT_TRUE(p.toSrgb.IsNone());
        // The tolerance is wide because these files are coded lossily. It still separates the
        // quadrant colours, which differ by 255 in at least one channel.
        ExpectQuadrants(p.pixels, row.tl, row.tr, row.bl, row.br, 40);
    }
}

TEST_F(FormatLoaderTest, HeifProfilesAndNclxAreConvertedToSrgb)
{
    // Display P3 by ICC and by nclx (primaries 12, sRGB's curve): P3's green is outside sRGB.
    const std::string byIcc = file("icc.heic", EncodeHeif(QuadrantImage(64, 48, 3), {.iccProfile = DisplayP3Profile()}));
    const std::string byNclx = file("nclx.avif", EncodeHeif(QuadrantImage(64, 48, 3), {.av1 = true, .nclxPrimaries = 12}));
    // One profile is embedded as ICC data, the other described by code numbers only. Both must end
    // in the same kind of conversion, so both go through the same checks.
    for (const std::string& path : {byIcc, byNclx}) {
        SCOPED_TRACE(path);
        LoadedPicture p = loader.Load(path, QSize(4000, 4000));
        ASSERT_FALSE(p.toSrgb.IsNone());
        ConvertToSrgb(p);
        const QColor green = p.pixels.pixelColor(48, 12);
        // Looser limits than for PNG and lossless WebP, since the coding may already have shifted
        // the green before it is converted.
        EXPECT_GT(green.green(), 230);
        EXPECT_LT(green.red(), 40);
    }
    // BT.709 primaries with sRGB's curve are sRGB; PQ is shown unconverted and told.
    const std::string srgb = file("srgb.avif", EncodeHeif(QuadrantImage(64, 48, 3), {.av1 = true, .nclxPrimaries = 1}));
    EXPECT_TRUE(loader.Load(srgb, QSize(4000, 4000)).toSrgb.IsNone());
    const std::string pq =
        file("pq.avif", EncodeHeif(QuadrantImage(64, 48, 3), {.av1 = true, .nclxPrimaries = 9, .nclxTransfer = 16}));
    // The picture is not refused for a curve that is not converted: it loads with its pixels as
    // decoded, and the note begins with the same words as for a profile that was left unused.
    const LoadedPicture hdr = loader.Load(pq, QSize(4000, 4000));
    EXPECT_TRUE(hdr.toSrgb.IsNone());
    EXPECT_EQ(hdr.note.rfind(ColourProfiles::kNotUsed, 0), 0u) << hdr.note;
    // Reduced to its fit.
    const std::string big = file("big.heic", EncodeHeif(QuadrantImage(2000, 1500, 3)));
    const LoadedPicture reduced = loader.Load(big, QSize(400, 300));
    EXPECT_EQ(reduced.width, 2000);
    EXPECT_EQ(reduced.pixels.size(), QSize(400, 300));
}

TEST_F(FormatLoaderTest, BadHeifFilesFailWithTheirReason)
{
    const std::string good = EncodeHeif(QuadrantImage(64, 48, 3));
    // The primary image's ispe claims 65535 x 65535, as a huge grid's would.
    std::string huge = good;
    // The box's name is followed by 4 bytes of version and flags, then width and height in 4 bytes
    // each, highest byte first. Hence the offset of 8 and the 8 bytes replaced.
    const std::size_t ispe = huge.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    huge.replace(ispe + 8, 8, std::string("\x00\x00\xFF\xFF\x00\x00\xFF\xFF", 8));
    // The grid's own data (in idat: version, flags, rows and columns less one, then the
    // output width and height in 16 bits) says 8000 x 8000, its ispe 64 x 48: refused
    // before libheif makes the grid's picture.
    std::string hugeGrid = good;
    const std::size_t idat = hugeGrid.find("idat");
    ASSERT_NE(idat, std::string::npos);
    // Confirms the layout before changing it: 0x0040 x 0x0030 is 64 x 48, the size that was
    // encoded. If the encoder wrote this box differently, the test would stop here instead of
    // damaging some other field.
    ASSERT_EQ(hugeGrid.substr(idat + 8, 4), std::string("\x00\x40\x00\x30", 4));
    // 0x1F40 is 8000. The new bytes are as many as the old, so the box lengths and offsets
    // elsewhere in the file remain right.
    hugeGrid.replace(idat + 8, 4, std::string("\x1F\x40\x1F\x40", 4));
    struct Row {
        const char* what;
        std::string bytes;
        const char* message;
    };
    // The first three rows ask only for the "HEIF: " prefix, as the wording behind it is the
    // library's. The two size rows name what stopped them, so a failure for some other reason
    // would not pass.
    const Row rows[] = {
        {"empty", "", "HEIF: "},
        {"text", "this is not a picture\n", "HEIF: "},
        {"cut in half", good.substr(0, good.size() / 2), "HEIF: "},
        {"huge grid", huge, "65535"},
        {"grid's own size beyond its ispe", hugeGrid, "Security limit exceeded"},
    };
    // The grid's own ispe (libheif's encoder writes a grid of one tile, the grid's last)
    // lies within the budget: the picture is the size libheif decodes from the grid.
    std::string lying = good;
    const std::size_t gridIspe = lying.rfind("ispe");
    // Two different positions prove that the file holds more than one such box, so the change
    // below does not hit the one altered for the huge file.
    ASSERT_NE(gridIspe, ispe);
    lying.replace(gridIspe + 8, 8, std::string("\x00\x00\x00\x07\x00\x00\x2F\x18", 8));  // 7 x 12056
    const LoadedPicture shown = loader.Load(file("lying.heic", lying), QSize(1920, 1080));
    // The claimed 7 x 12056 must not show up in the result: width, height and the pixels all
    // follow what was decoded, so they agree with each other.
    EXPECT_EQ(shown.width, 64);
    EXPECT_EQ(shown.height, 48);
    EXPECT_EQ(shown.pixels.size(), QSize(64, 48));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = file("bad.heic", row.bytes);
        try {
            loader.Load(path, QSize(1920, 1080));
            ADD_FAILURE() << "loaded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << e.what();
        }
        // Also run after the files refused for their size, to show that a limit hit by one picture
        // does not carry over to the next.
        EXPECT_EQ(loader.Load(file("good.heic", good), QSize(1920, 1080)).width, 64);
    }
}
