#pragma once
// JPEG files made on the spot through libjpeg, for the loader's tests and benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::test {

struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    // Pixels given as CMYK (4 bytes each) instead of RGB (3 bytes each).
    bool cmykInput = false;
    // For CMYK input: store as YCCK instead of CMYK.
    bool storeYcck = false;
    // For CMYK input: write the Adobe marker (whose writers store CMYK inverted).
    bool adobeMarker = true;
    // Payload of an APP1 marker written after the header, if given.
    const std::string* app1 = nullptr;
};

// A JPEG of width x height from interleaved pixels, top row first.
std::string EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height, const JpegOptions& options = {});

// RGB pixels in four quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white.
std::vector<std::uint8_t> QuadrantPixels(int width, int height);

// An APP1 payload "Exif\0\0" + a little-endian TIFF header whose IFD0 holds only the
// orientation tag with the given value.
std::string ExifWithOrientation(int orientation);

// Realistic photo-like content: smooth gradients plus noise at several scales, the same
// for the same seed.
std::vector<std::uint8_t> PhotoLikePixels(int width, int height, std::uint32_t seed);

// A JPEG made by streaming rows of PhotoLikePixels, without holding the whole picture.
void WritePhotoLikeJpeg(const std::string& path, int width, int height, std::uint32_t seed, const JpegOptions& options);

} // namespace lumivane::test
