#pragma once
// Colour management of decoded pictures: pixels in the colour space their file declares,
// converted to sRGB, the colour space the screen is taken to show.
//
// A picture declares its colour space by an embedded ICC profile or, without one, by its
// EXIF saying Adobe RGB (ExifColourSpaceOf), which stands for Adobe RGB (1998) as built
// here from its published primaries, white point and gamma. Every other picture is taken
// to be sRGB already. The conversion is lcms2's, perceptual intent (for the matrix/TRC
// profiles that cameras and phones embed the same as relative colorimetric), to lcms2's
// built-in sRGB. For a matrix/TRC profile the per-pixel work runs on tables made from
// the profile's curves and colorants, after their result on a grid of probe colours was
// checked against lcms2's own transform (one level at most); otherwise lcms2 converts.
//
// A profile counts as sRGB, and nothing is converted, when an exact conversion through
// it would round every 8-bit value of every colour back to itself: an RGB (or grey)
// matrix/TRC profile without tables for the intent, whose matrix to sRGB's primaries
// and tone curves change no channel by kSrgbLevels or more (worked out from the matrix
// and the curves at the 256 codes; no pixel is converted for it). Deciding that costs
// reading the profile once per profile content; no transform is built or run for it.
//
// Profiles are told apart by content (MD5 of their bytes, with the kind of pixels they
// are to apply to); the verdicts of the kCachedProfiles used last are kept, an unusable
// profile's included, so a folder of pictures from one camera reads its profile once.
//
// Nothing here throws; running out of memory is told as such (outOfMemory). A profile
// lcms2 cannot read, one for another colour space than the picture's pixels (an RGB
// profile in a CMYK picture, say), or one of a class that cannot describe a picture (a
// device link, an abstract or a named colour profile) gives no conversion and a note
// saying why, for the failure log. One ColourProfiles serves one thread at a time; the
// conversions it hands out may be used and dropped on any thread.
#include <QImage>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumivane {

// The pixels as the decoder hands them over.
enum class DecodedPixels {
    Grey,          // QImage::Format_RGB32 with red = green = blue: a greyscale picture
    Rgb,           // QImage::Format_RGB32
    Cmyk,          // 4 bytes each, C, M, Y, K, 0 meaning no ink
    CmykInverted,  // the same as Adobe's writers store it: 0 meaning full ink
};

class ColourTransform;

// A conversion to sRGB, or none. Cheap to copy; the tables it uses are shared and stay
// as long as one copy does.
class ColourConversion {
public:
    ColourConversion() = default;
    explicit ColourConversion(std::shared_ptr<const ColourTransform> transform) : transform_(std::move(transform)) {}
    bool IsNone() const { return transform_ == nullptr; }
    // Whether it runs on tables made from a matrix/TRC profile, rather than through
    // lcms2 pixel by pixel (for tests and benchmarks: the tables are several times faster).
    bool RunsOnTables() const;
    // Converts an image of QImage::Format_RGB32 in place (Grey and Rgb conversions); the
    // unused byte of each pixel stays 0xFF. Nothing for other formats. A large image is
    // shared out in bands over Qt's global thread pool where it has threads free.
    void ConvertImage(QImage& image) const;
    // Turns one row of width CMYK pixels (Cmyk and CmykInverted conversions) into RGB32
    // pixels in place.
    void ConvertCmykRow(unsigned char* row, int width) const;

private:
    std::shared_ptr<const ColourTransform> transform_;
};

struct ColourChoice {
    ColourConversion conversion;  // none: show the pixels as decoded
    std::string note;             // why a declared colour space is not used; empty otherwise
    bool outOfMemory = false;     // memory ran out on the way: the picture fails as elsewhere
};

class ColourProfiles {
public:
    static constexpr std::size_t kCachedProfiles = 8;
    static constexpr double kSrgbLevels = 0.5;
    // Start of the note of a profile that is not used.
    static constexpr const char* kNotUsed = "Colour profile not used, picture shown unconverted: ";

    ColourProfiles();
    ~ColourProfiles();
    ColourProfiles(const ColourProfiles&) = delete;
    ColourProfiles& operator=(const ColourProfiles&) = delete;

    // For pixels decoded from a picture with this ICC profile embedded.
    ColourChoice ForEmbedded(const unsigned char* icc, std::size_t bytes, DecodedPixels pixels) noexcept;
    // For pixels decoded from a picture whose EXIF says Adobe RGB.
    ColourChoice ForAdobeRgb(DecodedPixels pixels) noexcept;
    // For a picture whose ICC_PROFILE markers do not make up one whole profile: none,
    // with a note.
    static ColourChoice ForBrokenMarkers() noexcept;

    // Transforms built so far (for tests and benchmarks), and profile verdicts kept now.
    std::uint64_t TransformsBuilt() const;
    std::size_t Kept() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace lumivane
