#pragma once
// Loading a picture file for the slide view.
//
// The kind is chosen by the extension of the file name (the text after the last dot of
// the last path component, any letter case): jpg and jpeg are decoded by libjpeg-turbo,
// png by libpng (PngDecoder.h), webp by libwebp (WebpDecoder.h), heic, heif and avif by
// libheif (HeifDecoder.h), as far as the build has them (PictureFormats.h); anything else
// fails with "Unknown picture file extension (.<ext>)". Every format keeps the pixel
// budget (checked from the header, before decoding), turns the picture upright, takes
// its colours as its file declares them and lays transparent pixels over the backdrop. Only a regular file is read: a pipe, socket or device (or a link
// to one) fails at once with "Cannot open file "<path>". Not a regular file".
//
// A JPEG is decoded straight to about the size it will be shown: at the smallest DCT
// scale M/8 whose output still covers the picture's fit into the given area, so memory
// follows the screen, not the photo. It is shown upright after its EXIF orientation, in
// correct colours also when stored as (Adobe) CMYK or YCCK. A file whose data ends before
// its last row, one with more than kMaxPixels pixels, one whose decode would need more
// than kDecoderMemoryBytes of working memory, and 12-bit files fail; other damage the
// decoder can step over still gives a picture.
//
// A JPEG's colours are taken as its file declares them (ColourProfile.h): by an embedded
// ICC profile (APP2 ICC_PROFILE markers, one or several), else by EXIF's Adobe RGB mark,
// else sRGB. A CMYK or YCCK picture goes through its CMYK profile as it is decoded (else
// through the plain ink formula). Other pictures come with the conversion still to do
// (toSrgb; none for sRGB and for a file that declares nothing), so that it runs on the
// fewest pixels (FitAndConvert, or ConvertToSrgb on the pixels kept). A
// profile that cannot be used never fails the picture: it is shown unconverted, and
// note says why.
//
// Decode buffers go back to the loader when the last image using them goes away (on
// whatever thread that happens) and are reused for the next picture, so a running show
// does not keep touching fresh memory, until ReleaseIdleBuffers. One loader decodes on one
// thread at a time.
#include "ColourProfile.h"

#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumivane {

struct LoadedPicture {
    int width = 0;   // size of the whole picture upright, pixels
    int height = 0;
    // Upright; a JPEG's at scaleEighths/8 of width x height (sides rounded up); other
    // formats' at any size from the fit into the area up to width x height.
    QImage pixels;
    int scaleEighths = 8;
    int decoderWarnings = 0;  // damage the decoder stepped over
    // Set while pixels are still in the colour space the file declares: ConvertToSrgb.
    ColourConversion toSrgb;
    // Why the picture is not shown quite as its file asks (a colour profile that cannot be
    // used); empty normally. For the failure log.
    std::string note;
};

// Converts picture.pixels to sRGB as toSrgb says, and clears it; nothing when it is none.
void ConvertToSrgb(LoadedPicture& picture);
// Resamples picture.pixels to fit (ScaleForDisplay; an empty fit leaves them as decoded)
// and converts them to sRGB, the conversion made on whichever of the two has fewer
// pixels: what the picture worker keeps of a picture.
void FitAndConvert(LoadedPicture& picture, QSize fit);

class PictureLoader {
public:
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 29;    // 23170 x 23170
    static constexpr long kDecoderMemoryBytes = 512L * 1024 * 1024;
    // The colour transparent parts of a picture are shown over: the show's backdrop.
    static constexpr std::uint32_t kBackdrop = 0xFF010006;

    PictureLoader();
    ~PictureLoader();
    PictureLoader(const PictureLoader&) = delete;
    PictureLoader& operator=(const PictureLoader&) = delete;

    // Reads the picture at path for showing within area (device pixels; the largest area
    // it can be shown in). Throws PictureError when the file cannot be opened or holds no
    // picture this loader can decode.
    LoadedPicture Load(const std::string& path, QSize area);
    // Gives, from the upright size of a picture, the size it is fitted to; empty for none.
    using FitFn = std::function<QSize(int width, int height)>;
    // Load followed by FitAndConvert to fitFor(width, height): what the picture worker
    // keeps, exactly. A JPEG decoded upright (no EXIF turn) larger than its fit is shrunk
    // row by row as it is decoded, so no buffer of its decoded size is ever made.
    LoadedPicture LoadFitted(const std::string& path, QSize area, const FitFn& fitFor);
    // Gives up the decode buffers kept for the next picture; those in use come back as
    // before. Any thread.
    void ReleaseIdleBuffers() noexcept;

private:
    struct Jpeg;
    LoadedPicture loadJpeg(const std::string& path, QSize area, const FitFn* fitFor);
    std::unique_ptr<Jpeg> jpeg_;
    ColourProfiles colours_;
};

// The one resample of a loaded picture to exactly size (device pixels): area averaging
// when shrinking (AreaShrink.h; over the picture's own buffer when pixels is its only
// copy, so pass a picture that is not kept by moving it), interpolation when growing.
// The picture itself when it already has that size.
QImage ScaleForDisplay(QImage pixels, QSize size);

} // namespace lumivane
