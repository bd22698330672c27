#pragma once
// PNG, WebP, HEIC and AVIF files made on the spot through their own libraries (libpng,
// libwebp, libheif), for the loader's tests, the fuzzing seeds and the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::test {

// Pixels, top row first: channels 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA), each
// 8 bits.
struct Pixels {
    int width = 0, height = 0, channels = 3;
    std::vector<std::uint8_t> bytes;
};
// Quadrants as QuadrantPixels (red, green / blue, white), with alpha when channels is 4.
Pixels QuadrantImage(int width, int height, int channels = 3, std::uint8_t alpha = 255);

struct PngOptions {
    bool sixteenBit = false;   // each sample written as 16 bits (v * 257)
    bool interlaced = false;   // Adam7
    bool palette = false;      // RGB(A) given as a palette of the pixels' colours (at most 256), tRNS for alpha
    std::string iccProfile{};  // iCCP, when not empty
    std::string exif{};        // eXIf (the bare TIFF structure), when not empty
    // An animated PNG whose default image is its first frame, followed by a second frame
    // of these pixels (same size), when given.
    const Pixels* secondFrame = nullptr;
};
std::string EncodePng(const Pixels& pixels, const PngOptions& options = {});

// A PNG whose header says width x height and whose one IDAT holds just one row of zeros,
// as a decompression bomb's header does.
std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height);

// The bare TIFF structure of ExifWithOrientation (no "Exif\0\0"), for PNG's eXIf.
std::string TiffWithOrientation(int orientation);

struct WebpOptions {
    bool lossless = false;
    std::string iccProfile{};  // ICCP, when not empty
    std::string exif{};        // EXIF (as given: with or without "Exif\0\0"), when not empty
    // An animation of two frames: the pixels, then these (same size), when given.
    const Pixels* secondFrame = nullptr;
};
// From RGB or RGBA pixels.
std::string EncodeWebp(const Pixels& pixels, const WebpOptions& options = {});

struct HeifOptions {
    bool av1 = false;          // AVIF (AV1) instead of HEIC (HEVC)
    int quality = 90;
    int orientation = 1;       // stored as the file's own transforms (irot, imir), 1 to 8
    std::string exif{};        // an EXIF block (with "Exif\0\0"), when not empty
    std::string iccProfile{};  // when not empty
    // nclx primaries and transfer (ISO/IEC 23091-2 codes), when primaries is not 0.
    int nclxPrimaries = 0, nclxTransfer = 13;
};
// From RGB or RGBA pixels (even width and height), through libheif's encoders.
std::string EncodeHeif(const Pixels& pixels, const HeifOptions& options = {});

} // namespace lumivane::test
