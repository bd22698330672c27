/*
 * Encodes small JPEGs in memory, writes them to a temporary folder and checks what PictureLoader
 * makes of them: size, decode scale, colours, orientation, or the text of the PictureError.
 * Pictures of four flat quadrants show where each colour ended up, and photo-like ones serve where
 * data is cut or results are compared pixel for pixel. A test uses one loader for all its loads,
 * so state left by one picture would show in the next. Decode buffers are shared with the pictures
 * handed out, which is why some tests hold a result while loading again. The last test covers
 * PictureView, which keeps its picture when a load fails.
 */
#include "Errors.h"
#include "IccFixtures.h"
#include "JpegFixtures.h"
#include "PictureLoader.h"
#include "PictureView.h"
#include "SlideLayout.h"
#include "TempDir.h"

#include <QColor>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Larger than the pictures expected to load with it, so they are decoded at full scale, 8/8.
const QSize kLargeArea(4000, 4000);

struct Colour {
    int r, g, b;
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

// JPEG keeps flat colours within a few steps.
::testing::AssertionResult Near(const QImage& image, int x, int y, Colour expected, int tolerance = 12)
{
    const QColor c = image.pixelColor(x, y);
    // Each channel is compared by itself and the limit is inclusive: 243 still passes for 255, 242
    // does not.
    if (std::abs(c.red() - expected.r) <= tolerance && std::abs(c.green() - expected.g) <= tolerance &&
        std::abs(c.blue() - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    // Carries the position and both colours, so that a failed EXPECT_TRUE prints more than
    // "false".
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << c.red() << ", " << c.green()
                                         << ", " << c.blue() << "), expected (" << expected.r << ", " << expected.g
                                         << ", " << expected.b << ")";
}

// Samples the centre of each quadrant: top-left, top-right, bottom-left, bottom-right.
void ExpectQuadrants(const QImage& image, Colour tl, Colour tr, Colour bl, Colour br)
{
    // The quarter points lie far from the edges between colours, where JPEG and scaling mix
    // neighbours. In 640 x 480 they are (160, 120), (480, 120), (160, 360) and (480, 360).
    const int w = image.width(), h = image.height();
    EXPECT_TRUE(Near(image, w / 4, h / 4, tl));
    EXPECT_TRUE(Near(image, 3 * w / 4, h / 4, tr));
    EXPECT_TRUE(Near(image, w / 4, 3 * h / 4, bl));
    EXPECT_TRUE(Near(image, 3 * w / 4, 3 * h / 4, br));
}

// Each test gets a fresh folder and a fresh loader; within a test the loader is reused on purpose.
class PictureLoaderTest : public ::testing::Test {
protected:
    TempDir dir;
    PictureLoader loader;

    // Returns the full path, ready for Load(). Loops pass the same name again to replace the file
    // of the round before; a name with a folder in it needs that folder created first.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        const auto path = dir / name;
        WriteFileBytes(path, bytes);
        return path.string();
    }
};

} // namespace

TEST_F(PictureLoaderTest, DecodesBaselineAndProgressiveAtTheScaleTheAreaNeeds)
{
    const std::string baseline = EncodeJpeg(QuadrantPixels(640, 480), 640, 480);
    const std::string progressive = EncodeJpeg(QuadrantPixels(640, 480), 640, 480, {.progressive = true});
    struct Row {
        const char* name;
        const std::string* bytes;
        QSize area;
        int scale;
        QSize pixels;
    };
    // The scale is the smallest number of eighths that covers the fitted size. For 200 x 150, 2/8
    // gives 160 x 120, which is too small, so 3/8 gives 240 x 180. For 1 x 1 the scale stops at
    // 1/8, which is 80 x 60.
    const std::array rows = {
        Row{"baseline, larger area", &baseline, kLargeArea, 8, {640, 480}},
        Row{"progressive, larger area", &progressive, kLargeArea, 8, {640, 480}},
        Row{"baseline, fit 160 x 120", &baseline, {160, 120}, 2, {160, 120}},
        Row{"progressive, fit 200 x 150", &progressive, {200, 200}, 3, {240, 180}},
        Row{"baseline, fit 1 x 1", &baseline, {1, 1}, 1, {80, 60}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const LoadedPicture p = loader.Load(file("a.jpg", *r.bytes), r.area);
        // Width and height are those of the whole picture at any decode scale; the size of pixels
        // is the one that shrinks.
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        EXPECT_EQ(p.scaleEighths, r.scale);
        EXPECT_EQ(p.pixels.size(), r.pixels);
        EXPECT_EQ(p.decoderWarnings, 0);
        ExpectQuadrants(p.pixels, kRed, kGreen, kBlue, kWhite);
    }
}

TEST_F(PictureLoaderTest, ReadsJpegByItsExtensionInAnyLetterCase)
{
    const std::string jpeg = EncodeJpeg(QuadrantPixels(64, 48), 64, 48);
    // The last name has a dot in its folder too: the extension must come from the file name, not
    // from the first dot in the path.
    for (const char* name : {"a.JPG", "b.Jpeg", "c.jpeg", "dir.png/d.jpg"}) {
        SCOPED_TRACE(name);
        std::filesystem::create_directories(dir / "dir.png");
        EXPECT_EQ(loader.Load(file(name, jpeg), kLargeArea).width, 64);
    }
}

TEST_F(PictureLoaderTest, FailsOnWhatItCannotShow)
{
    const std::string good = EncodeJpeg(PhotoLikePixels(320, 240, 7), 320, 240);
    const std::string goodProgressive = EncodeJpeg(PhotoLikePixels(320, 240, 7), 320, 240, {.progressive = true});
    // A valid small picture whose frame header claims a far larger size: about 2 KB of
    // data that would decode to gigapixels.
    const auto claim = [](std::string bytes, int side) {
        // A frame header is the marker (2 bytes), length (2), precision (1), height (2) and width
        // (2), so height starts at i + 5 and width at i + 7, high byte first. A side of 65500 is
        // 0xFFDC and is written as FF DC. The loop bound keeps i + 8 inside the data, and bytes is
        // a copy, so the source picture stays whole.
        for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
            if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
                (static_cast<unsigned char>(bytes[i + 1]) == 0xC0 || static_cast<unsigned char>(bytes[i + 1]) == 0xC2)) {
                bytes[i + 5] = bytes[i + 7] = static_cast<char>(side >> 8);
                bytes[i + 6] = bytes[i + 8] = static_cast<char>(side & 0xFF);
                return bytes;
            }
        ADD_FAILURE() << "no frame header";
        return bytes;
    };
    const std::string smallBaseline = EncodeJpeg(QuadrantPixels(64, 64), 64, 64);
    const std::string smallProgressive = EncodeJpeg(QuadrantPixels(64, 64), 64, 64, {.progressive = true});
    // Keeps the premise of the size rows: very little data that claims a very large picture.
    ASSERT_LT(smallProgressive.size(), 2048u);
    // 12-bit samples: the frame header's precision byte says 12.
    std::string twelveBit = smallBaseline;
    // Precision is the byte after marker and length, at i + 4. The marker changes as well because
    // baseline allows 8-bit samples alone, while extended sequential may have 12.
    for (std::size_t i = 0; i + 4 < twelveBit.size(); ++i)
        if (static_cast<unsigned char>(twelveBit[i]) == 0xFF && static_cast<unsigned char>(twelveBit[i + 1]) == 0xC0) {
            twelveBit[i + 1] = '\xC1';  // extended sequential
            twelveBit[i + 4] = 12;
            break;
        }

    struct Row {
        const char* name;
        std::string fileName;
        std::string bytes;
        const char* message;  // a part of the error text
    };
    // Every scan but the last; the last scan without its last bytes (and end marker).
    const std::size_t lastScan = goodProgressive.rfind("\xFF\xDA");
    ASSERT_NE(lastScan, std::string::npos);
    // The row that drops 20 bytes must cut inside the last scan; with over 40 bytes from its
    // marker on, the scan header and some data remain.
    ASSERT_GT(goodProgressive.size() - lastScan, 40u);
    // Sequential, one scan per component: without the last scan a component is missing.
    const std::string goodScans = EncodeJpeg(PhotoLikePixels(320, 240, 7), 320, 240, {.scanPerComponent = true});
    const std::size_t lastComponentScan = goodScans.rfind("\xFF\xDA");
    ASSERT_NE(lastComponentScan, std::string::npos);
    // The first and last scan markers differ, so there really are several scans and dropping the
    // last one leaves others.
    ASSERT_NE(goodScans.find("\xFF\xDA"), lastComponentScan);
    ASSERT_GT(goodScans.size() - lastComponentScan, 40u);
    // Each row pairs the damage with a part of the message, so that a file refused for another
    // reason does not pass. The last four rows hold a good JPEG under a name that is not one: the
    // extension decides before the content is looked at.
    const std::array rows = {
        Row{"baseline cut in half", "cut.jpg", good.substr(0, good.size() / 2), "Premature end of JPEG file"},
        Row{"progressive without its last scan", "lastscan.jpg", goodProgressive.substr(0, lastScan),
            "Premature end of JPEG file"},
        Row{"progressive cut inside its last scan", "inscan.jpg", goodProgressive.substr(0, goodProgressive.size() - 20),
            "Premature end of JPEG file"},
        Row{"progressive cut in half", "cutp.jpg", goodProgressive.substr(0, goodProgressive.size() / 2),
            "Premature end of JPEG file"},
        Row{"scan per component without its last scan", "lastcomp.jpg", goodScans.substr(0, lastComponentScan),
            "Premature end of JPEG file"},
        Row{"scan per component cut inside its last scan", "incomp.jpg", goodScans.substr(0, goodScans.size() - 20),
            "Premature end of JPEG file"},
        Row{"only the header", "head.jpg", good.substr(0, 700), "Premature end of JPEG file"},
        Row{"zero bytes", "empty.jpg", "", "Empty input file"},
        Row{"text named .jpg", "text.jpg", "this is not a picture\n", "Not a JPEG file"},
        Row{"baseline claiming 65500 x 65500", "hugeb.jpg", claim(smallBaseline, 65500), "too large (65500 x 65500"},
        Row{"progressive claiming 65500 x 65500", "hugep.jpg", claim(smallProgressive, 65500), "too large (65500 x 65500"},
        // Below the pixel limit: the file ends (no end marker) long before the rows do, and
        // the progressive decode would need more working memory than allowed.
        Row{"baseline claiming 20000 x 20000", "bigb.jpg", claim(smallBaseline, 20000).substr(0, smallBaseline.size() - 2),
            "Premature end of JPEG file"},
        Row{"progressive claiming 20000 x 20000", "bigp.jpg", claim(smallProgressive, 20000), "Backing store not supported"},
        Row{"12-bit samples", "twelve.jpg", twelveBit, "Unsupported JPEG data precision 12"},
        Row{"unknown extension", "a.gif", good, "Unknown picture file extension (.gif)"},
        Row{"no extension", "noext", good, "Unknown picture file extension (.)"},
        Row{"dot only in the folder", "x.d/noext", good, "Unknown picture file extension (.)"},
        Row{"bmp with JPEG bytes", "wrong.bmp", good, "Unknown picture file extension (.bmp)"},
    };
    // The row "x.d/noext" writes into this folder, so it has to exist before the loop.
    std::filesystem::create_directories(dir / "x.d");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = file(r.fileName, r.bytes);
        // Caught by hand rather than with EXPECT_THROW, because the text is compared too. An
        // exception of another type leaves the try and fails the test.
        try {
            loader.Load(path, {1920, 1080});
            ADD_FAILURE() << "loaded";
        } catch (const PictureError& e) {
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
    // A file that cannot be opened is reported with the same exception type as a bad one, so
    // callers need one handler.
    EXPECT_THROW(loader.Load((dir / "missing.jpg").string(), kLargeArea), PictureError);
    // The decoder is fit for the next picture after each failure.
    EXPECT_EQ(loader.Load(file("good.jpg", good), kLargeArea).width, 320);
}

TEST_F(PictureLoaderTest, DamageTheDecoderCanStepOverStillGivesThePicture)
{
    std::string damaged = EncodeJpeg(PhotoLikePixels(320, 240, 3), 320, 240);
    // Stray bytes before the start-of-scan marker.
    const std::size_t sos = damaged.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    // The four letters contain no 0xFF, so the decoder can skip them up to the next marker; it
    // counts a warning and loses no picture data.
    damaged.insert(sos, "junk");
    const LoadedPicture p = loader.Load(file("damaged.jpg", damaged), kLargeArea);
    EXPECT_GT(p.decoderWarnings, 0);
    EXPECT_EQ(p.pixels.size(), QSize(320, 240));

    // Only the end-of-image marker missing: every row, every scan is there, and the
    // picture is the one the whole file gives.
    struct Kind {
        const char* name;
        JpegOptions options;
    };
    const std::array kinds = {
        Kind{"baseline", {}},
        Kind{"progressive", {.progressive = true}},
        Kind{"sequential, one scan per component", {.scanPerComponent = true}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const std::string whole = EncodeJpeg(PhotoLikePixels(320, 240, 3), 320, 240, kind.options);
        // Makes sure that the two bytes cut off below are the end marker and not picture data.
        ASSERT_EQ(whole.substr(whole.size() - 2), "\xFF\xD9");
        // expected stays alive during the next load, so that load cannot decode into its buffer
        // and make the comparison pass by itself.
        const QImage expected = loader.Load(file("whole.jpg", whole), kLargeArea).pixels;
        const LoadedPicture p = loader.Load(file("noeoi.jpg", whole.substr(0, whole.size() - 2)), kLargeArea);
        EXPECT_EQ(p.width, 320);
        // Exact equality, with no tolerance: a row or scan filled in by the decoder would differ.
        EXPECT_TRUE(p.pixels == expected);
    }
}

TEST_F(PictureLoaderTest, ShowsCmykAndYcckInTheirColours)
{
    // Quadrants red, green, blue, white as ink: C, M, Y, K per pixel.
    const auto inks = [](bool inverted) {
        // Quadrants are 16 x 16, a whole number of 8 x 8 JPEG blocks, so no block mixes two
        // colours.
        std::vector<std::uint8_t> pixels;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool right = x >= 16, bottom = y >= 16;
                std::array<std::uint8_t, 4> ink{};
                if (!right && !bottom)
                    ink = {0, 255, 255, 0};  // red
                else if (right && !bottom)
                    ink = {255, 0, 255, 0};  // green
                else if (!right && bottom)
                    ink = {255, 255, 0, 0};  // blue
                else
                    ink = {0, 0, 0, 0};  // white: no ink
                // Inverted storage means 255 is no ink. Red, {0, 255, 255, 0} as ink, is then
                // stored as 255, 0, 0, 255.
                for (std::uint8_t v : ink)
                    pixels.push_back(inverted ? static_cast<std::uint8_t>(255 - v) : v);
            }
        return pixels;
    };
    struct Row {
        const char* name;
        JpegOptions options;
        bool inverted;
    };
    const std::array rows = {
        Row{"Adobe CMYK, stored inverted", {.cmykInput = true}, true},
        Row{"Adobe YCCK, stored inverted", {.cmykInput = true, .storeYcck = true}, true},
        Row{"CMYK without the Adobe marker", {.cmykInput = true, .adobeMarker = false}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The samples are inverted just for the rows with the Adobe marker. A loader that ignored
        // the marker would show one of the two groups in wrong colours.
        const LoadedPicture p = loader.Load(file("cmyk.jpg", EncodeJpeg(inks(r.inverted), 32, 32, r.options)), kLargeArea);
        ASSERT_EQ(p.pixels.size(), QSize(32, 32));
        ExpectQuadrants(p.pixels, kRed, kGreen, kBlue, kWhite);
    }
    // Black ink alone.
    std::vector<std::uint8_t> black;
    // The quadrants above leave K without ink, so a decoder that dropped K would pass them. Here
    // the other three inks are absent and black can come from K alone.
    for (int i = 0; i < 16 * 16; ++i)
        black.insert(black.end(), {255, 255, 255, 0});  // Adobe: inverted K of 0 is full black
    const LoadedPicture p = loader.Load(file("k.jpg", EncodeJpeg(black, 16, 16, {.cmykInput = true})), kLargeArea);
    EXPECT_TRUE(Near(p.pixels, 8, 8, {0, 0, 0}));
}

TEST_F(PictureLoaderTest, ShowsEveryExifOrientationUprightAndFitsItsUprightSize)
{
    // Stored 64 wide and 32 high: red, green / blue, white.
    struct Row {
        int orientation;
        QSize upright;
        Colour tl, tr, bl, br;
    };
    // The colours are those expected after turning. With orientation 6 the stored picture is
    // turned a quarter clockwise: bottom-left blue comes to the top left and top-left red to the
    // top right. Orientations 5 to 8 swap the sides, so 64 x 32 becomes 32 x 64.
    constexpr std::array kRows = {
        Row{1, {64, 32}, kRed, kGreen, kBlue, kWhite},
        Row{2, {64, 32}, kGreen, kRed, kWhite, kBlue},
        Row{3, {64, 32}, kWhite, kBlue, kGreen, kRed},
        Row{4, {64, 32}, kBlue, kWhite, kRed, kGreen},
        Row{5, {32, 64}, kRed, kBlue, kGreen, kWhite},
        Row{6, {32, 64}, kBlue, kRed, kWhite, kGreen},
        Row{7, {32, 64}, kWhite, kGreen, kBlue, kRed},
        Row{8, {32, 64}, kGreen, kWhite, kRed, kBlue},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "orientation " << r.orientation);
        const std::string exif = ExifWithOrientation(r.orientation);
        const std::string bytes = EncodeJpeg(QuadrantPixels(64, 32), 64, 32, {.app1 = &exif});
        const LoadedPicture p = loader.Load(file("o.jpg", bytes), kLargeArea);
        // Width and height are reported upright, not as stored, and the pixels agree with them.
        EXPECT_EQ(QSize(p.width, p.height), r.upright);
        EXPECT_EQ(p.pixels.size(), r.upright);
        ExpectQuadrants(p.pixels, r.tl, r.tr, r.bl, r.br);
    }
    // The scale follows the upright shape: upright 320 x 640 fits 400 x 100 as 50 x 100,
    // which 2/8 covers; the stored 640 x 320 would fit as 200 x 100 and need 3/8.
    const std::string exif = ExifWithOrientation(6);
    const std::string turned = EncodeJpeg(QuadrantPixels(640, 320), 640, 320, {.app1 = &exif});
    const LoadedPicture p = loader.Load(file("t.jpg", turned), {400, 100});
    // 2/8 of the upright 320 x 640 is 80 x 160, which covers 50 x 100; 1/8 would give 40 x 80 and
    // fall short.
    EXPECT_EQ(p.scaleEighths, 2);
    EXPECT_EQ(p.pixels.size(), QSize(80, 160));
    ExpectQuadrants(p.pixels, kBlue, kRed, kWhite, kGreen);
}

TEST_F(PictureLoaderTest, ALoadFittedAsItDecodesIsExactlyALoadFittedAfterwards)
{
    // 500 x 333 does not divide evenly by eight, so scaled decodes have rounded sizes and partly
    // filled blocks at the edges.
    const std::vector<std::uint8_t> photo = PhotoLikePixels(500, 333, 7);
    std::vector<std::uint8_t> grey, inks;
    // The photo has three bytes a pixel, so each step is one pixel. Grey takes the middle channel.
    // The ink version varies all four channels, with K between 0 and 63, so that a mistake in any
    // of them changes the result.
    for (std::size_t i = 0; i < photo.size(); i += 3) {
        grey.push_back(photo[i + 1]);
        inks.insert(inks.end(), {std::uint8_t(255 - photo[i]), std::uint8_t(255 - photo[i + 1]),
                                    std::uint8_t(255 - photo[i + 2]), std::uint8_t(photo[i] / 4)});
    }
    // The encoder options take pointers to these two strings, so both must outlive the table of
    // pictures built from them.
    const std::string p3 = DisplayP3Profile();
    const std::string exif = ExifWithOrientation(6);
    const struct {
        const char* name;
        std::string bytes;
    } pictures[] = {
        {"baseline", EncodeJpeg(photo, 500, 333)},
        {"progressive", EncodeJpeg(photo, 500, 333, {.progressive = true})},
        {"grey", EncodeJpeg(grey, 500, 333, {.greyInput = true})},
        {"CMYK", EncodeJpeg(inks, 500, 333, {.cmykInput = true})},
        {"Display P3", EncodeJpeg(photo, 500, 333, {.iccProfile = &p3})},
        {"turned", EncodeJpeg(photo, 500, 333, {.app1 = &exif})},
    };
    // Areas whose fit lies below the decode (shrunk as rows come), at it, and above it.
    const QSize areas[] = {{160, 120}, {333, 250}, {250, 250}, {250, 167}, {1000, 1000}, {3, 3}};
    // Ignores the area: 500 x 333 gives 300 x 199 by integer division, and the turned picture 199
    // x 300. In the 3 x 3 area, where the decode is about 63 x 42, this asks for an enlargement.
    const PictureLoader::FitFn fitFor = [](int width, int height) { return QSize(width * 3 / 5, height * 3 / 5); };
    for (const auto& picture : pictures)
        for (const QSize area : areas) {
            SCOPED_TRACE(testing::Message() << picture.name << " in " << area.width() << "x" << area.height());
            const std::string path = file("f.jpg", picture.bytes);
            // The same fit as in SlideLayout, computed from the upright size. A fit that stopped
            // early becomes an empty QSize, and both ways of loading get the same one.
            const auto fitInto = [area](int width, int height) {
                const FitResult fit = FitBounds(area.width(), area.height(), width, height, SlideBounds{});
                return fit.stoppedEarly ? QSize() : QSize(fit.bounds.width, fit.bounds.height);
            };
            // Both functions are wrapped in FitFn so that one loop can run them; each must depend
            // on its arguments alone, since it is called again for every comparison.
            for (const PictureLoader::FitFn& fn : {PictureLoader::FitFn(fitInto), fitFor}) {
                // The reference result is made in two steps: a plain load, then a fit in place. It
                // is still held during LoadFitted(), which therefore needs a buffer of its own.
                LoadedPicture expected = loader.Load(path, area);
                FitAndConvert(expected, fn(expected.width, expected.height));
                const LoadedPicture fitted = loader.LoadFitted(path, area, fn);
                EXPECT_EQ(fitted.width, expected.width);
                EXPECT_EQ(fitted.height, expected.height);
                EXPECT_EQ(fitted.scaleEighths, expected.scaleEighths);
                EXPECT_EQ(fitted.pixels.size(), fn(expected.width, expected.height));
                // Exact equality, so shrinking row by row may not even round differently from
                // shrinking the finished picture.
                EXPECT_EQ(fitted.pixels, expected.pixels);
                // The colour conversion has been applied by then. For the Display P3 picture, a
                // conversion left here would be applied a second time by the user of the picture.
                EXPECT_TRUE(fitted.toSrgb.IsNone());
            }
        }
}

TEST_F(PictureLoaderTest, ReusesADecodeBufferOnlyOnceNoPictureUsesIt)
{
    // The two shapes swap their sides but have the same number of pixels, so a buffer reused too
    // early would be overwritten in full and show in the quadrants.
    const std::string a = file("a.jpg", EncodeJpeg(QuadrantPixels(256, 128), 256, 128));
    const std::string b = file("b.jpg", EncodeJpeg(QuadrantPixels(128, 256), 128, 256));
    LoadedPicture first = loader.Load(a, kLargeArea);
    // constBits() gives the address without detaching; bits() could copy the shared image and the
    // comparison would say nothing about the buffer.
    const uchar* firstBits = first.pixels.constBits();
    // While the first picture is held, the next one must not be decoded over it.
    LoadedPicture second = loader.Load(b, kLargeArea);
    EXPECT_NE(second.pixels.constBits(), firstBits);
    ExpectQuadrants(first.pixels, kRed, kGreen, kBlue, kWhite);
    // Dropping the last picture that uses the buffer frees it for the loader, and the third load,
    // of the same size, must get that very address.
    first = LoadedPicture{};
    const LoadedPicture third = loader.Load(a, kLargeArea);
    EXPECT_EQ(third.pixels.constBits(), firstBits);
    ExpectQuadrants(third.pixels, kRed, kGreen, kBlue, kWhite);
    // The second picture was held all along, so the third load may not have touched its pixels.
    ExpectQuadrants(second.pixels, kRed, kGreen, kBlue, kWhite);
}

TEST(PictureViewTest, AFailedLoadKeepsTheHeldPictureAndARepaintAtTheSameSizeIsACopy)
{
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", EncodeJpeg(QuadrantPixels(400, 200), 400, 200));
    WriteFileBytes(dir / "bad.jpg", "not a picture");
    PictureView view;
    EXPECT_FALSE(view.HasPicture());
    // A failure in a view that holds nothing leaves it empty, with no half-loaded picture.
    EXPECT_THROW(view.LoadFromFile((dir / "bad.jpg").string()), PictureError);
    EXPECT_FALSE(view.HasPicture());

    view.LoadFromFile((dir / "a.jpg").string());
    EXPECT_EQ(view.PictureWidth(), 400);
    EXPECT_EQ(view.PictureHeight(), 200);
    // A QImage gets a new cacheKey when its pixels are altered or another image takes its place,
    // so an equal key proves that the held picture was left alone.
    const qint64 pixelsKey = view.Pixels().cacheKey();
    // Three different failures: content that is no JPEG, a file that does not exist, and an
    // extension that is refused.
    for (const char* name : {"bad.jpg", "missing.jpg", "a.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(view.LoadFromFile((dir / name).string()), PictureError);
        EXPECT_EQ(view.PictureWidth(), 400);
        EXPECT_EQ(view.PictureHeight(), 200);
        EXPECT_EQ(view.Pixels().cacheKey(), pixelsKey);
    }

    view.resize(100, 50);
    // The first call scales the picture to the view. Later calls at the same size must return that
    // same image, which the equal key shows, so a repaint does not scale again.
    const qint64 shown = view.DisplayImage().cacheKey();
    EXPECT_EQ(view.DisplayImage().size(), QSize(100, 50));
    EXPECT_EQ(view.DisplayImage().cacheKey(), shown);
    ExpectQuadrants(view.DisplayImage(), kRed, kGreen, kBlue, kWhite);
    // Both view sizes are 2:1 like the picture, so it fills them without borders. The new size
    // must discard the scaled image and make another.
    view.resize(300, 150);
    EXPECT_EQ(view.DisplayImage().size(), QSize(300, 150));
    EXPECT_NE(view.DisplayImage().cacheKey(), shown);
}
