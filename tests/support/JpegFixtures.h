#pragma once
// JPEG files made on the spot through libjpeg, for the loader's tests and benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::test {

struct JpegOptions {
    int quality = 90;
    bool progressive = false;
    // Sequential (not progressive), written in one scan per component.
    bool scanPerComponent = false;
    // Pixels given as CMYK (4 bytes each) instead of RGB (3 bytes each).
    bool cmykInput = false;
    // For CMYK input: store as YCCK instead of CMYK.
    bool storeYcck = false;
    // For CMYK input: write the Adobe marker (whose writers store CMYK inverted).
    bool adobeMarker = true;
    // Pixels given as grey (1 byte each), stored as a greyscale JPEG.
    bool greyInput = false;
    // Payload of an APP1 marker written after the header, if given.
    const std::string* app1 = nullptr;
    // An ICC profile written by jpeg_write_icc_profile (split over several APP2 markers
    // when it needs them), if given.
    const std::string* iccProfile = nullptr;
    // Payloads of APP2 markers written as given, after the profile's, if given.
    const std::vector<std::string>* app2 = nullptr;
};

// A JPEG of width x height from interleaved pixels, top row first.
std::string EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height, const JpegOptions& options = {});

// RGB pixels in four quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right white.
std::vector<std::uint8_t> QuadrantPixels(int width, int height);

// An APP1 payload "Exif\0\0" + a little-endian TIFF header whose IFD0 holds only the
// orientation tag with the given value.
std::string ExifWithOrientation(int orientation);

// An APP1 payload "Exif\0\0" + a little-endian TIFF whose IFD0 points at an Exif IFD
// holding ColorSpace (0xA001) with the given value, which points at an interoperability
// IFD holding InteroperabilityIndex (0x0001) with the given three letters, when given.
std::string ExifWithColourSpace(std::uint16_t colorSpace, const char* interopIndex);

// The APP2 markers a JPEG holds before its image data.
int CountApp2Markers(const std::string& jpeg);

// A plain libjpeg decode of a JPEG at scale M/8, as the decoder's default settings give
// it: RGB (3 bytes a pixel) for colour pictures, grey (1 byte) for greyscale ones and CMYK
// (4 bytes, as stored) for CMYK and YCCK ones.
struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> pixels;
};
DecodedJpeg DecodeJpegPlainly(const std::string& jpeg, int scaleEighths = 8);

// Realistic photo-like content: smooth gradients plus noise at several scales, the same
// for the same seed.
std::vector<std::uint8_t> PhotoLikePixels(int width, int height, std::uint32_t seed);

// A JPEG made by streaming rows of PhotoLikePixels, without holding the whole picture.
void WritePhotoLikeJpeg(const std::string& path, int width, int height, std::uint32_t seed, const JpegOptions& options);

} // namespace lumivane::test
