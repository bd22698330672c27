// Pictures in the colours their files declare: embedded ICC profiles and EXIF's Adobe RGB
// converted to sRGB as lcms2 converts them, everything else shown exactly as decoded.
#include "ColourProfile.h"
#include "FailureLog.h"
#include "IccFixtures.h"
#include "JpegFixtures.h"
#include "PictureLoader.h"
#include "PicturePrefetcher.h"
#include "PictureView.h"
#include "TempDir.h"

#include <QColor>
#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Far larger than the 97 by 64 test picture, so this area gives the loader no reason to decode at
// a reduced scale.
const QSize kLargeArea(4000, 4000);
// An odd width: the conversion's two-pixel steps meet a last single pixel on every row.
constexpr int kWidth = 97, kHeight = 64;
const char* const kDebianAdobeRgb = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";
const char* const kDebianSrgb = "/usr/share/color/icc/sRGB.icc";

// The two Adobe kinds carry the Adobe marker and store their inks inverted; PlainCmyk does
// neither. Encode and LcmsFormat both depend on this split, so a new kind has to be placed in
// both.
enum class Kind { Rgb, Grey, AdobeCmyk, AdobeYcck, PlainCmyk };

// A photo-like picture of the kind, with saturated corners that a wide gamut maps
// outside sRGB.
std::string Encode(Kind kind, const std::string* profile, const std::string* exif = nullptr,
    const std::vector<std::string>* app2 = nullptr)
{
    std::vector<std::uint8_t> rgb = PhotoLikePixels(kWidth, kHeight, 7);
    // Both pointers count inwards from opposite corners. With x and y at 0, the first is the top
    // left pixel and the second is row 63, column 96, the last pixel. The patches are large enough
    // to survive JPEG's loss as strong colours.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            std::uint8_t* p = rgb.data() + 3 * (y * kWidth + x);
            p[0] = 255, p[1] = 0, p[2] = 0;
            p = rgb.data() + 3 * ((kHeight - 1 - y) * kWidth + kWidth - 1 - x);
            p[0] = 0, p[1] = 255, p[2] = 40;
        }
    // The options hold pointers to the caller's strings, and a null one declares nothing. RGB goes
    // straight to the encoder with the remaining options at their defaults.
    JpegOptions options{.app1 = exif, .iccProfile = profile, .app2 = app2};
    if (kind == Kind::Rgb)
        return EncodeJpeg(rgb, kWidth, kHeight, options);
    // From here the RGB source is repacked to one byte a pixel for grey or four for CMYK. The
    // input flags set after the loop have to agree with that layout, or the encoder would read the
    // buffer with the wrong stride.
    std::vector<std::uint8_t> pixels;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        if (kind == Kind::Grey) {
            // The weights add up to 10, so the result stays within a byte: white gives 2550 / 10 =
            // 255 and the red corner 765 / 10 = 76.
            pixels.push_back(static_cast<std::uint8_t>((rgb[i] * 3 + rgb[i + 1] * 5 + rgb[i + 2] * 2) / 10));
            continue;
        }
        const bool inverted = kind != Kind::PlainCmyk;
        // For the red corner the maximum is 255, so k is 255 - 127 = 128. The four ink values are
        // then 0, 255, 255 and 127, pushed as they are for PlainCmyk and as 255, 0, 0 and 128 for
        // the Adobe kinds.
        const std::uint8_t k = static_cast<std::uint8_t>(255 - std::max({rgb[i], rgb[i + 1], rgb[i + 2]}) / 2);
        for (const std::uint8_t v : {static_cast<std::uint8_t>(255 - rgb[i]), static_cast<std::uint8_t>(255 - rgb[i + 1]),
                 static_cast<std::uint8_t>(255 - rgb[i + 2]), static_cast<std::uint8_t>(255 - k)})
            pixels.push_back(inverted ? static_cast<std::uint8_t>(255 - v) : v);
    }
    options.greyInput = kind == Kind::Grey;
    options.cmykInput = kind != Kind::Grey;
    // YCCK takes the same inverted CMYK input as AdobeCmyk and differs in how the encoder stores
    // it, so both can be checked against the same lcms2 format.
    options.storeYcck = kind == Kind::AdobeYcck;
    options.adobeMarker = kind != Kind::PlainCmyk;
    return EncodeJpeg(pixels, kWidth, kHeight, options);
}

// Names the byte layout of a plain decode for lcms2, so that the reference conversion reads the
// pixels the way Encode laid them out. The reversed CMYK format takes 255 as no ink, the plain one
// as full ink.
std::uint32_t LcmsFormat(Kind kind)
{
    switch (kind) {
    case Kind::Rgb: return TYPE_RGB_8;
    case Kind::Grey: return TYPE_GRAY_8;
    case Kind::PlainCmyk: return TYPE_CMYK_8;
    default: return TYPE_CMYK_8_REV;  // as Adobe's writers store it
    }
}

// The largest difference of any channel between an RGB32 image and RGB bytes.
int MaxDifference(const QImage& image, const std::vector<std::uint8_t>& rgb)
{
    // 256 is more than two bytes can differ, so a size mismatch fails any upper bound. It would
    // satisfy a check for a minimum difference, which is why the tests pair such a check with an
    // upper bound on the same image.
    if (static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()) * 3 != rgb.size())
        return 256;
    int worst = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            const std::uint8_t* q = rgb.data() + 3 * (static_cast<std::size_t>(y) * image.width() + x);
            worst = std::max({worst, std::abs(qRed(p) - q[0]), std::abs(qGreen(p) - q[1]), std::abs(qBlue(p) - q[2])});
        }
    return worst;
}

// A plain decode as RGB bytes, greys spread over the three channels.
std::vector<std::uint8_t> AsRgb(const DecodedJpeg& d)
{
    // Anything but three components is taken as one byte a pixel, so a CMYK decode must not be
    // passed here: it would come out as twelve bytes a pixel. The callers leave the CMYK kinds out
    // first.
    if (d.components == 3)
        return d.pixels;
    std::vector<std::uint8_t> rgb;
    for (const std::uint8_t v : d.pixels)
        rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

// A profile with the data of one of its tags given an unknown type.
std::string WithTagTypeDamaged(std::string profile, const char* signature)
{
    // ICC numbers are big-endian. Each byte goes through unsigned char before it is widened,
    // because a plain char of 0x80 or more may be negative and would fill the upper bits with
    // ones.
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(profile[at])) << 24 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(profile[at + 1])) << 16 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(profile[at + 2])) << 8 |
               static_cast<unsigned char>(profile[at + 3]);
    };
    // An ICC profile has a header of 128 bytes, then the tag count, then entries of twelve bytes:
    // signature, offset and size. Entry 2, for instance, starts at 132 + 24 = 156.
    const std::uint32_t tags = u32(128);
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + 12 * i;
        if (profile.compare(entry, 4, signature) == 0) {
            // The offset in the entry leads to the tag's data, whose first four bytes name its
            // type. Four bytes replace four, so no other offset moves. Tags that share this data
            // are damaged with it.
            profile.replace(u32(entry + 4), 4, "zzzz");
            return profile;
        }
    }
    // An empty result says that the profile has no such tag. The caller asserts against it, as an
    // undamaged profile would make its row meaningless.
    return {};
}

// GoogleTest builds a new fixture for each test, so no files or loader state pass from one test to
// the next. Within a test the rows share one loader.
class ColourTest : public ::testing::Test {
protected:
    TempDir dir;
    PictureLoader loader;

    // Rows reuse the same file names, so the loader meets new content under a path it has already
    // loaded and must not answer with the earlier picture.
    std::string file(const std::string& name, const std::string& bytes) const
    {
        const auto path = dir / name;
        WriteFileBytes(path, bytes);
        return path.string();
    }
};

} // namespace

// Loads each tagged picture, finishes its conversion and compares it with a separate plain decode
// of the same bytes run through lcms2. Starting both from equal decoded pixels keeps JPEG's own
// loss out of the comparison.
TEST_F(ColourTest, EmbeddedProfilesConvertAsLcms2ConvertsTheSameDecodedPixels)
{
    // The rows below hold pointers to these strings, so the strings have to stay alive and unmoved
    // until the loop ends.
    const std::string p3 = DisplayP3Profile();
    const std::string p3Large = DisplayP3Profile(true);
    const std::string adobe = AdobeRgbProfile();
    const std::string debianAdobe = ProfileFile(kDebianAdobeRgb);
    ASSERT_FALSE(debianAdobe.empty()) << kDebianAdobeRgb << " (icc-profiles-free) is missing";
    const std::string rgbTable = RgbTableProfile();
    const std::string grey = GreyProfile(1.8);
    const std::string cmyk = CmykProfile();
    struct Row {
        const char* name;
        const std::string* profile;
        Kind kind;
        QSize area;
        // A JPEG marker segment has a 16-bit length, so a larger profile has to be split over
        // several APP2 markers and joined again by the reader. Checking the count proves that the
        // row really exercises the joining.
        int markers;
        bool onTables;  // a matrix/TRC profile
    };
    const std::vector<Row> rows = {
        {"Display P3", &p3, Kind::Rgb, kLargeArea, 1, true},
        {"Display P3 split over two markers", &p3Large, Kind::Rgb, kLargeArea, 2, true},
        {"Display P3, decoded at 4/8", &p3, Kind::Rgb, QSize(48, 32), 1, true},
        {"Adobe RGB (1998)", &adobe, Kind::Rgb, kLargeArea, 1, true},
        {"Debian's Adobe RGB compatible", &debianAdobe, Kind::Rgb, kLargeArea, 1, true},
        {"RGB by table, no matrix", &rgbTable, Kind::Rgb, kLargeArea, 1, false},
        {"grey, gamma 1.8", &grey, Kind::Grey, kLargeArea, 1, true},
        {"CMYK, stored inverted as Adobe's writers do", &cmyk, Kind::AdobeCmyk, kLargeArea, 1, false},
        {"YCCK", &cmyk, Kind::AdobeYcck, kLargeArea, 1, false},
        {"CMYK without the Adobe marker", &cmyk, Kind::PlainCmyk, kLargeArea, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string jpeg = Encode(r.kind, r.profile);
        ASSERT_EQ(CountApp2Markers(jpeg), r.markers);
        LoadedPicture p = loader.Load(file("tagged.jpg", jpeg), r.area);
        EXPECT_EQ(p.note, "");
        // CMYK is converted row by row as it is decoded, the rest later on fewer pixels.
        const bool cmyk = r.kind != Kind::Rgb && r.kind != Kind::Grey;
        EXPECT_EQ(p.toSrgb.IsNone(), cmyk);
        // Whether tables are used is asked only while a conversion is still pending; a CMYK
        // picture has none left by now.
        if (!cmyk) {
            EXPECT_EQ(p.toSrgb.RunsOnTables(), r.onTables);
        }
        // For the CMYK rows nothing is left to convert, so this call has to leave their pixels as
        // they were loaded.
        ConvertToSrgb(p);
        // The reference is decoded at the scale the loader chose, since pixels of different scales
        // cannot be compared. At 4/8 the picture is 49 by 32: 97 halves to 48.5 and is rounded up.
        const DecodedJpeg decoded = DecodeJpegPlainly(jpeg, p.scaleEighths);
        ASSERT_EQ(p.pixels.size(), QSize(decoded.width, decoded.height));
        const std::size_t count = static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height);
        const std::vector<std::uint8_t> expected = LcmsToSrgb(*r.profile, LcmsFormat(r.kind), decoded.pixels.data(), count);
        // The bound holds for the worst channel of the worst pixel, not for an average, so a
        // single wrong pixel at the end of a row fails the test.
        EXPECT_LE(MaxDifference(p.pixels, expected), 2);
        // The profiles change the colours: a picture shown as decoded would not pass.
        if (decoded.components != 4) {
            EXPECT_GT(MaxDifference(p.pixels, AsRgb(decoded)), 10);
        }
    }
}

// Pictures that need no conversion must not be touched by one, not even by a rounding step. The
// comparisons here are therefore exact, unlike the tolerance of two levels used for converted
// pictures.
TEST_F(ColourTest, UntaggedAndSrgbPicturesComeOutExactlyAsDecoded)
{
    const std::string srgb = SrgbProfile();
    const std::string srgbTable = SrgbTabulatedProfile();
    // A gamma of 0 asks the fixture for sRGB's own curve; it is not an exponent.
    const std::string greySrgb = GreyProfile(0);
    // The EXIF value 1 means sRGB and 0xFFFF uncalibrated. Adobe RGB is recognised by 0xFFFF
    // together with the interoperability index R03, so the same value with R98 has to leave the
    // picture alone.
    const std::string exifSrgb = ExifWithColourSpace(1, "R98");
    const std::string exifUncalibrated = ExifWithColourSpace(0xFFFF, "R98");
    const std::string exifAdobe = ExifWithColourSpace(0xFFFF, "R03");
    struct Row {
        const char* name;
        Kind kind;
        const std::string* profile;
        const std::string* exif;
    };
    const std::vector<Row> rows = {
        {"untagged", Kind::Rgb, nullptr, nullptr},
        {"untagged greyscale", Kind::Grey, nullptr, nullptr},
        {"untagged CMYK", Kind::AdobeCmyk, nullptr, nullptr},
        {"lcms2's sRGB", Kind::Rgb, &srgb, nullptr},
        {"sRGB with a tabulated curve", Kind::Rgb, &srgbTable, nullptr},
        {"greyscale with sRGB's curve", Kind::Grey, &greySrgb, nullptr},
        {"EXIF sRGB", Kind::Rgb, nullptr, &exifSrgb},
        {"EXIF uncalibrated without R03", Kind::Rgb, nullptr, &exifUncalibrated},
        // The EXIF colour space speaks of RGB pixels only.
        {"greyscale with EXIF Adobe RGB", Kind::Grey, nullptr, &exifAdobe},
        {"CMYK with EXIF Adobe RGB", Kind::AdobeCmyk, nullptr, &exifAdobe},
        {"YCCK with EXIF Adobe RGB", Kind::AdobeYcck, nullptr, &exifAdobe},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string jpeg = Encode(r.kind, r.profile, r.exif);
        const LoadedPicture p = loader.Load(file("a.jpg", jpeg), kLargeArea);
        EXPECT_TRUE(p.toSrgb.IsNone());
        EXPECT_EQ(p.note, "");
        // Byte for byte what the loader gives for the same picture with nothing declared.
        const LoadedPicture untagged = loader.Load(file("b.jpg", Encode(r.kind, nullptr)), kLargeArea);
        EXPECT_TRUE(p.pixels == untagged.pixels);
        if (r.kind == Kind::Rgb || r.kind == Kind::Grey) {  // CMYK has the loader's own ink formula
            EXPECT_EQ(MaxDifference(p.pixels, AsRgb(DecodeJpegPlainly(jpeg))), 0);
        }
    }
}

// An unusable profile must cost the picture nothing but its conversion: it is still shown, exactly
// as an untagged one, with a note that gives the reason. The second half checks how often that
// note reaches the log.
TEST_F(ColourTest, AProfileThatCannotBeUsedLeavesThePictureUnconvertedAndIsToldOncePerFile)
{
    const std::string p3 = DisplayP3Profile();
    const std::string cmyk = CmykProfile();
    const std::string link = DeviceLinkProfile();
    const std::string garbage(600, 'x');
    // Half of a profile may fail on opening or later, so its row expects just the words that both
    // messages share.
    const std::string cut = p3.substr(0, p3.size() / 2);
    const std::string damagedCurve = WithTagTypeDamaged(p3, "rTRC");
    ASSERT_FALSE(damagedCurve.empty());
    // The first of two chunks of a profile, alone.
    std::string firstChunk("ICC_PROFILE\0\x01\x02", 14);
    firstChunk += p3.substr(0, 300);
    const std::vector<std::string> incomplete = {firstChunk};
    struct Row {
        const char* name;
        Kind kind;
        const std::string* profile;
        const std::vector<std::string>* app2;
        const char* why;
    };
    // A row gives either a profile for the encoder to embed or ready-made APP2 contents. The last
    // column is a part of the expected note, so the wording around it may change without breaking
    // the test.
    const std::vector<Row> rows = {
        {"not a profile", Kind::Rgb, &garbage, nullptr, "lcms2 cannot read it"},
        {"cut short", Kind::Rgb, &cut, nullptr, "lcms2 cannot"},
        {"a curve of an unknown type", Kind::Rgb, &damagedCurve, nullptr, "lcms2 cannot convert from it"},
        {"a CMYK profile in an RGB picture", Kind::Rgb, &cmyk, nullptr, "it is for CMYK pixels, the picture's are RGB"},
        {"an RGB profile in a greyscale picture", Kind::Grey, &p3, nullptr,
            "it is for RGB pixels, the picture's are greyscale"},
        {"an RGB profile in a CMYK picture", Kind::AdobeCmyk, &p3, nullptr, "it is for RGB pixels, the picture's are CMYK"},
        {"a device link", Kind::Rgb, &link, nullptr, "device link"},
        {"one of two markers", Kind::Rgb, nullptr, &incomplete, "ICC_PROFILE markers"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = file("bad.jpg", Encode(r.kind, r.profile, nullptr, r.app2));
        LoadedPicture p = loader.Load(path, kLargeArea);
        EXPECT_TRUE(p.toSrgb.IsNone());
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(p.note.rfind(ColourProfiles::kNotUsed, 0), 0u) << p.note;
        EXPECT_NE(p.note.find(r.why), std::string::npos) << p.note;
        const LoadedPicture untagged = loader.Load(file("b.jpg", Encode(r.kind, nullptr)), kLargeArea);
        EXPECT_TRUE(p.pixels == untagged.pixels);

        // Shown three times, told once; told again once the file is another.
        std::ostringstream out;
        FailureLog log(out);
        // The picture is loaded anew on every pass and its note handed to the log each time, so it
        // falls to the log to keep the repeats out.
        for (int i = 0; i < 3; ++i)
            log.Tell(FailureKind::PictureNote, {path, loader.Load(path, kLargeArea).note, StampOf(path)});
        EXPECT_EQ(out.str(), "lumivane: picture " + path + ": " + p.note + "\n");
        // The zero byte after the image makes the file one byte longer while its picture and its
        // profile stay the same. A second line must therefore come from the changed file stamp and
        // not from a different message.
        WriteFileBytes(path, Encode(r.kind, r.profile, nullptr, r.app2) + std::string(1, '\0'));
        log.Tell(FailureKind::PictureNote, {path, loader.Load(path, kLargeArea).note, StampOf(path)});
        EXPECT_EQ(log.LinesWritten(), 2u);
    }
}

// Both rows carry the EXIF declaration of Adobe RGB. The first has nothing else to go by; the
// second also embeds Display P3, which must win, so its expected pixels come from P3.
TEST_F(ColourTest, ExifAdobeRgbWithoutAProfileConvertsAsAdobeRgb)
{
    // The reference is a profile installed on the system, not one built by the fixtures, so the
    // loader's idea of Adobe RGB is measured against an independent source.
    const std::string debianAdobe = ProfileFile(kDebianAdobeRgb);
    ASSERT_FALSE(debianAdobe.empty()) << kDebianAdobeRgb << " (icc-profiles-free) is missing";
    const std::string p3 = DisplayP3Profile();
    const std::string exifAdobe = ExifWithColourSpace(0xFFFF, "R03");
    struct Row {
        const char* name;
        const std::string* profile;       // embedded
        const std::string* convertedAs;  // what lcms2 is to convert from
    };
    const std::vector<Row> rows = {
        {"uncalibrated with R03", nullptr, &debianAdobe},
        {"an embedded profile goes first", &p3, &p3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string jpeg = Encode(Kind::Rgb, r.profile, &exifAdobe);
        LoadedPicture p = loader.Load(file("adobe.jpg", jpeg), kLargeArea);
        EXPECT_EQ(p.note, "");
        ConvertToSrgb(p);
        const DecodedJpeg decoded = DecodeJpegPlainly(jpeg);
        const std::vector<std::uint8_t> expected = LcmsToSrgb(*r.convertedAs, TYPE_RGB_8, decoded.pixels.data(),
            static_cast<std::size_t>(decoded.width) * static_cast<std::size_t>(decoded.height));
        EXPECT_LE(MaxDifference(p.pixels, expected), 2);
        // Guards against a reference that hardly changes anything: pixels left as decoded must
        // fail the test. The decode is RGB already and can be compared directly.
        EXPECT_GT(MaxDifference(p.pixels, decoded.pixels), 10);
    }
}

// The worker both scales and converts. Because the colour curves are not linear, scaling before
// converting gives other pixels than the reverse order, so the expected image has to be built in
// the same order as the worker's.
TEST_F(ColourTest, ThePictureWorkerConvertsTheSmallerOfDecodeAndFitAndTheViewKeepsTheNote)
{
    const std::string p3 = DisplayP3Profile();
    const std::string taggedPath = file("p3.jpg", Encode(Kind::Rgb, &p3));
    const std::string untaggedPath = file("plain.jpg", Encode(Kind::Rgb, nullptr));
    // Packs an image into three bytes a pixel with no padding between rows, as the lcms2 reference
    // expects; fromRgb below goes the other way.
    const auto asRgb = [](const QImage& image) {
        std::vector<std::uint8_t> rgb;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                rgb.insert(rgb.end(), {static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                                          static_cast<std::uint8_t>(qBlue(p))});
            }
        return rgb;
    };
    const auto fromRgb = [](const std::vector<std::uint8_t>& rgb, QSize size) {
        QImage image(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const std::uint8_t* p = rgb.data() + 3 * (static_cast<std::size_t>(y) * size.width() + x);
                image.setPixel(x, y, qRgb(p[0], p[1], p[2]));
            }
        return image;
    };
    struct Row {
        const char* name;
        QSize area;
        QSize fit;
    };
    // The fit keeps the shape of the 97 by 64 picture and drops fractions: 48 * 64 / 97 is 31.67,
    // giving 31, and 200 * 64 / 97 is 131.96, giving 131.
    const std::vector<Row> rows = {
        {"shown smaller: the fit is converted", QSize(48, 48), QSize(48, 31)},
        {"shown larger: the decode is converted before it grows", QSize(200, 200), QSize(200, 131)},
    };
    for (const Row& r : rows) {
        // A new worker for each row starts with nothing prepared, so the first load below has to
        // report that it was not decoded ahead.
        PicturePrefetcher worker(std::chrono::milliseconds(0));
        const LoadedPicture untagged = worker.Load(untaggedPath, r.area).prepared.picture;
        // This has to stop the test on failure, because the conversion below reads exactly as many
        // pixels as the fit should have.
        ASSERT_EQ(untagged.pixels.size(), r.fit);
        QImage expected;
        // A fit narrower than the picture is converted after scaling. The count 48 * 31 belongs to
        // the first row, so another row with a smaller fit would need its own count here.
        if (r.fit.width() < kWidth) {
            expected = fromRgb(LcmsToSrgb(p3, TYPE_RGB_8, asRgb(untagged.pixels).data(), 48 * 31), r.fit);
        } else {
            // A larger fit is made by enlarging pixels that are already converted, which handles
            // 97 * 64 = 6208 of them instead of 200 * 131 = 26200.
            const DecodedJpeg decoded = DecodeJpegPlainly(Encode(Kind::Rgb, nullptr));
            expected = ScaleForDisplay(
                fromRgb(LcmsToSrgb(p3, TYPE_RGB_8, decoded.pixels.data(), kWidth * kHeight), QSize(kWidth, kHeight)), r.fit);
        }
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.name << (ahead ? ", decoded ahead" : ", loaded"));
            if (ahead) {
                worker.Request(taggedPath, r.area, {});
                // Without this wait the load could arrive before the picture is ready, and whether
                // it counts as prepared would depend on timing.
                worker.WaitUntilIdle();
            }
            const PicturePrefetcher::Loaded loaded = worker.Load(taggedPath, r.area);
            EXPECT_EQ(loaded.wasPrepared, ahead);
            EXPECT_TRUE(loaded.prepared.picture.toSrgb.IsNone());  // done
            EXPECT_LE(MaxDifference(loaded.prepared.picture.pixels, asRgb(expected)), 2);
        }
    }

    const std::string garbage(600, 'x');
    const std::string badPath = file("bad.jpg", Encode(Kind::Rgb, &garbage));
    PictureView view;
    // A failed profile leaves its note in the view, and the next good picture must clear it, or
    // the old reason would be told for the wrong file.
    view.LoadFromFile(badPath);
    EXPECT_NE(view.LastLoadNote().find("lcms2 cannot read it"), std::string::npos);
    view.LoadFromFile(taggedPath);
    EXPECT_EQ(view.LastLoadNote(), "");
}

// Checks the decision to skip a conversion from both sides: profiles close to sRGB build no
// transform, and for those lcms2 itself is run over all possible values to show that skipping
// changes next to nothing.
TEST(ColourProfilesTest, TakesAProfileForSrgbOnlyWhereAConversionWouldRoundEveryValueBack)
{
    const std::string debianSrgb = ProfileFile(kDebianSrgb);
    ASSERT_FALSE(debianSrgb.empty()) << kDebianSrgb << " (icc-profiles-free) is missing";
    struct Row {
        const char* name;
        std::string profile;
        DecodedPixels pixels;
        bool convert;
    };
    const std::vector<Row> rows = {
        {"lcms2's sRGB", SrgbProfile(), DecodedPixels::Rgb, false},
        {"sRGB with a tabulated curve", SrgbTabulatedProfile(), DecodedPixels::Rgb, false},
        // Its red leaks into the other channels: up to 1.4 levels near black.
        {"Debian's sRGB", debianSrgb, DecodedPixels::Rgb, true},
        {"grey with sRGB's curve", GreyProfile(0), DecodedPixels::Grey, false},
        {"sRGB's primaries with gamma 2.2", SrgbPrimariesProfile(2.2), DecodedPixels::Rgb, true},
        {"Display P3", DisplayP3Profile(), DecodedPixels::Rgb, true},
        {"grey, gamma 2.2", GreyProfile(2.2), DecodedPixels::Grey, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new object for each row lets the count of built transforms start at zero, so 0 proves
        // that sRGB was recognised without building one.
        ColourProfiles profiles;
        const ColourChoice choice =
            profiles.ForEmbedded(reinterpret_cast<const unsigned char*>(r.profile.data()), r.profile.size(), r.pixels);
        EXPECT_EQ(choice.note, "");
        EXPECT_EQ(!choice.conversion.IsNone(), r.convert);
        EXPECT_EQ(profiles.TransformsBuilt(), r.convert ? 1u : 0u);
        if (r.convert)
            continue;
        // The promise behind skipping it: lcms2, with its own rounding inside, moves no
        // value of any colour by more than a level.
        const bool grey = r.pixels == DecodedPixels::Grey;
        // RGB is tried in full: 256 * 256 * 256 is 16,777,216 colours, or about 50 million bytes
        // in each direction. Grey needs just its 256 levels.
        const std::size_t count = grey ? 256 : 256 * 256 * 256;
        std::vector<std::uint8_t> in(grey ? count : 3 * count);
        // Here i / 3 numbers the colour and i % 3 picks its channel, with the cast keeping the low
        // byte. Colour 66051 gives 66051 >> 16 = 1, then 66051 >> 8 = 258, kept as 2, and finally
        // 66051 itself, kept as 3.
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<std::uint8_t>(grey ? i : (i % 3 == 0 ? i / 3 >> 16 : i % 3 == 1 ? i / 3 >> 8 : i / 3));
        const std::vector<std::uint8_t> out = LcmsToSrgb(r.profile, grey ? TYPE_GRAY_8 : TYPE_RGB_8, in.data(), count);
        int worst = 0;
        // The output has three bytes a pixel even for grey, so there three neighbouring output
        // bytes are compared with one input byte.
        for (std::size_t i = 0; i < out.size(); ++i)
            worst = std::max(worst, std::abs(out[i] - (grey ? in[i / 3] : in[i])));
        EXPECT_LE(worst, 1);
    }
}

// Follows the count of built transforms to see when a profile is read afresh and when a kept
// result is used.
TEST(ColourProfilesTest, ReadsEachProfileOnceAndKeepsTheLastEight)
{
    ColourProfiles profiles;
    const auto use = [&](const std::string& profile) {
        return profiles.ForEmbedded(reinterpret_cast<const unsigned char*>(profile.data()), profile.size(),
            DecodedPixels::Rgb);
    };
    const std::string p3 = DisplayP3Profile();
    const ColourChoice first = use(p3);
    ASSERT_FALSE(first.conversion.IsNone());
    // The copy lies at another address, so a hit here shows that profiles are recognised by their
    // bytes and not by their pointer.
    EXPECT_FALSE(use(std::string(p3)).conversion.IsNone());  // the same content, another copy
    EXPECT_EQ(profiles.TransformsBuilt(), 1u);
    // The same profile for greyscale pixels is another case: it does not fit them.
    EXPECT_NE(profiles.ForEmbedded(reinterpret_cast<const unsigned char*>(p3.data()), p3.size(), DecodedPixels::Grey).note,
        "");
    // Eight more profiles push the first out; it is read again when it comes back.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(use(SrgbPrimariesProfile(1.6 + 0.1 * i)).conversion.IsNone());
    EXPECT_EQ(profiles.Kept(), ColourProfiles::kCachedProfiles);
    EXPECT_EQ(profiles.TransformsBuilt(), 9u);
    EXPECT_FALSE(use(p3).conversion.IsNone());
    // A count of ten shows that the first profile was really dropped; had it been kept, the count
    // would still be nine.
    EXPECT_EQ(profiles.TransformsBuilt(), 10u);
    EXPECT_EQ(profiles.Kept(), ColourProfiles::kCachedProfiles);
}

TEST(ColourProfilesTest, ConvertsEveryRowOfAPictureLargeEnoughToBeSharedOutInBands)
{
    ColourProfiles profiles;
    const std::string p3 = DisplayP3Profile();
    const ColourChoice choice =
        profiles.ForEmbedded(reinterpret_cast<const unsigned char*>(p3.data()), p3.size(), DecodedPixels::Rgb);
    // The test is about the table conversion over many rows, so it stops if the profile is not
    // handled by tables.
    ASSERT_TRUE(choice.conversion.RunsOnTables());
    // Several bands' worth of pixels, rows of odd length, a height no band count divides.
    QImage image(1201, 997, QImage::Format_RGB32);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // Red follows the column, green the row and blue both, so neighbouring rows differ and
            // a row skipped or converted twice at the edge of a band shows up.
            const int r = (x * 7) & 255, g = (y * 13) & 255, b = (x ^ y) & 255;
            image.setPixel(x, y, qRgb(r, g, b));
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)});
        }
    // The image is converted in place, so the reference works from the separate bytes gathered
    // above.
    choice.conversion.ConvertImage(image);
    EXPECT_LE(MaxDifference(image, LcmsToSrgb(p3, TYPE_RGB_8, rgb.data(), rgb.size() / 3)), 2);
}
