/*
 * Builds JPEG and Exif byte strings and decodes JPEGs back to pixels through libjpeg. Encode does
 * the compressing for both EncodeJpeg, which copies rows out of a ready pixel buffer and returns a
 * string, and WritePhotoLikeJpeg, which computes each row when it is asked for and writes to a
 * file. PhotoLikeRow derives a pixel from its position, the picture's size and the seed alone, so
 * streamed rows equal those of PhotoLikePixels. An error inside libjpeg ends the process; the
 * exceptions thrown here concern the pixel count and the opening and closing of the file.
 */
#include "JpegFixtures.h"

#include <cstdio>
#include <functional>
#include <stdexcept>

#include <jpeglib.h>

namespace lumivane::test {

namespace {

// Encodes rows produced one at a time by fillRow into dest (a memory buffer or a file).
void Encode(int width, int height, const JpegOptions& options, const std::function<void(int, std::uint8_t*)>& fillRow,
    std::string* memoryOut, std::FILE* fileOut)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);  // the default error exit ends the process: fixtures are trusted
    // With a null pointer and size 0, jpeg_mem_dest allocates the buffer itself and grows it as
    // needed; freeing it is left to the caller.
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    if (memoryOut)
        jpeg_mem_dest(&cinfo, &mem, &memSize);
    else
        jpeg_stdio_dest(&cinfo, fileOut);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = options.cmykInput ? 4 : options.greyInput ? 1 : 3;
    cinfo.in_color_space = options.cmykInput ? JCS_CMYK : options.greyInput ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults follow from in_color_space, so that is set before this call, and every setting
    // below comes after it or would be overwritten.
    jpeg_set_defaults(&cinfo);
    if (options.cmykInput) {
        jpeg_set_colorspace(&cinfo, options.storeYcck ? JCS_YCCK : JCS_CMYK);
        // jpeg_set_colorspace picks its own value for this flag, so the option is applied after
        // it.
        cinfo.write_Adobe_marker = options.adobeMarker ? TRUE : FALSE;
    }
    jpeg_set_quality(&cinfo, options.quality, TRUE);
    if (options.progressive)
        jpeg_simple_progression(&cinfo);
    // libjpeg keeps only a pointer to these scans, so the vector has to live until the compression
    // is finished.
    std::vector<jpeg_scan_info> scans;
    if (options.scanPerComponent) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            jpeg_scan_info scan{};
            scan.comps_in_scan = 1;
            scan.component_index[0] = c;
            scan.Ss = 0;
            // Coefficients 0 to 63 in a single pass make each scan sequential. This script
            // replaces the one of jpeg_simple_progression, so scanPerComponent wins when both
            // options are set.
            scan.Se = DCTSIZE2 - 1;
            scans.push_back(scan);
        }
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    // Markers can be written only between this call and the first scanline. One marker holds at
    // most 65533 bytes of payload, so app1 and each app2 entry must fit in that; only the ICC
    // profile is split.
    jpeg_start_compress(&cinfo, TRUE);
    if (options.app1)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(options.app1->data()),
            static_cast<unsigned>(options.app1->size()));
    if (options.iccProfile)
        jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(options.iccProfile->data()),
            static_cast<unsigned>(options.iccProfile->size()));
    if (options.app2)
        for (const std::string& payload : *options.app2)
            jpeg_write_marker(&cinfo, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(payload.data()),
                static_cast<unsigned>(payload.size()));
    // One buffer serves all rows, so fillRow has to set every byte or the previous row shows
    // through.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        fillRow(static_cast<int>(cinfo.next_scanline), row.data());
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing flushes the last bytes and sets mem and memSize, so they are read only afterwards.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    if (memoryOut) {
        memoryOut->assign(reinterpret_cast<const char*>(mem), memSize);
        std::free(mem);
    }
}

// Mixes the three inputs with wrapping unsigned arithmetic, so equal inputs give equal noise
// whatever the order of the calls. All zeros give 0.
std::uint32_t Hash(std::uint32_t x, std::uint32_t y, std::uint32_t seed)
{
    std::uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Smooth noise in -1..1 on a lattice of the given cell size, bilinearly interpolated.
float ValueNoise(int x, int y, int cell, std::uint32_t seed)
{
    // x must not be negative, as / and % round towards zero. With cell 64, x = 100 lies in cell 1
    // at fraction 36/64 = 0.5625.
    const int cx = x / cell, cy = y / cell;
    const float fx = static_cast<float>(x % cell) / cell, fy = static_cast<float>(y % cell) / cell;
    const auto at = [&](int i, int j) {
        // The low 16 bits, 0 to 65535, become 0 to 2 and then -1 to 1. Neighbouring cells share
        // their corner values, so the noise has no jumps at cell borders.
        return static_cast<float>(Hash(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), seed) & 0xFFFF) /
                32767.5f - 1.0f;
    };
    const float top = at(cx, cy) + (at(cx + 1, cy) - at(cx, cy)) * fx;
    const float bottom = at(cx, cy + 1) + (at(cx + 1, cy + 1) - at(cx, cy + 1)) * fx;
    return top + (bottom - top) * fy;
}

void PhotoLikeRow(int width, int height, int y, std::uint32_t seed, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x) {
        const float gx = static_cast<float>(x) / width, gy = static_cast<float>(y) / height;
        for (int c = 0; c < 3; ++c) {
            // Gives each channel noise of its own: seed 1 yields 3, 4 and 5, seed 2 yields 6, 7
            // and 8.
            const std::uint32_t s = seed * 3 + static_cast<std::uint32_t>(c);
            // The gradient spans 60 to 180: red rises to the right, green downwards, and blue
            // falls towards the bottom right. Noise adds up to 70 either way and the grain below
            // up to 12, so v can run from about -22 to 262.
            float v = 60.0f + 120.0f * (c == 0 ? gx : c == 1 ? gy : 1.0f - gx * gy);
            v += 40.0f * ValueNoise(x, y, 512, s) + 20.0f * ValueNoise(x, y, 64, s + 101) +
                 10.0f * ValueNoise(x, y, 8, s + 202);
            v += static_cast<float>(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), s + 303) % 25) -
                 12.0f;
            // Clamped before the cast, because converting a float outside the range of the integer
            // type is undefined.
            out[3 * x + c] = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

} // namespace

std::string EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height, const JpegOptions& options)
{
    // Has to match the input_components chosen in Encode, where CMYK also wins over grey. A 4 x 2
    // CMYK picture needs 16 bytes a row, 32 in all.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * (options.cmykInput ? 4 : options.greyInput ? 1 : 3);
    if (pixels.size() != rowBytes * static_cast<std::size_t>(height))
        throw std::invalid_argument("pixel count does not match the size");
    std::string out;
    Encode(width, height, options,
        [&](int y, std::uint8_t* row) { std::copy_n(pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes, row); },
        &out, nullptr);
    return out;
}

std::vector<std::uint8_t> QuadrantPixels(int width, int height)
{
    std::vector<std::uint8_t> pixels;
    pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // With an odd size the middle column or row goes right or down: of 5 columns, 0 and 1
            // are left, 2 to 4 right. A 1 x 1 picture is all white.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const std::uint8_t r = (!right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t g = (right && !bottom) || (right && bottom) ? 255 : 0;
            const std::uint8_t b = (!right && bottom) || (right && bottom) ? 255 : 0;
            pixels.insert(pixels.end(), {r, g, b});
        }
    return pixels;
}

std::string ExifWithOrientation(int orientation)
{
    // The lengths are given explicitly because the literals contain zero bytes, at which a plain C
    // string would end.
    std::string s("Exif\0\0", 6);
    s += std::string("II*\0\x08\0\0\0", 8);                         // little endian, IFD0 at 8
    s += std::string("\x01\0", 2);                                  // one entry
    s += std::string("\x12\x01\x03\0\x01\0\0\0", 8);                // orientation, SHORT, count 1
    // Only the low byte is kept; the three zeros after it fill the entry's four-byte value field.
    s += static_cast<char>(orientation);
    s += std::string("\0\0\0", 3);
    s += std::string("\0\0\0\0", 4);                                // no next IFD
    return s;
}

std::string ExifWithColourSpace(std::uint16_t colorSpace, const char* interopIndex)
{
    std::string s("Exif\0\0", 6);
    const auto u16 = [&](unsigned v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    };
    const auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // Twelve bytes an entry. In little-endian order a SHORT written as 32 bits has its two bytes
    // first, where a reader expects them, so one helper serves both types.
    const auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    s += "II";
    u16(42);
    u32(8);
    // IFD0 at 8 (18 bytes), the Exif IFD at 26, the interoperability IFD after it.
    u16(1);
    // Offsets count from "II", not from "Exif": 8 + 2 (count) + 12 (one entry) + 4 (next IFD) =
    // 26.
    entry(0x8769, 4, 1, 26);
    u32(0);
    const unsigned exifEntries = interopIndex ? 2 : 1;
    u16(exifEntries);
    entry(0xA001, 3, 1, colorSpace);
    // The same sum from 26 with two entries: 26 + 2 + 24 + 4 = 56.
    if (interopIndex)
        entry(0xA005, 4, 1, 26 + 2 + 12 * exifEntries + 4);
    u32(0);
    if (interopIndex) {
        u16(1);
        u16(0x0001);
        u16(2);
        u32(4);
        // Exactly three characters are read. With the closing zero they fill the four-byte value
        // field, so the text stands in the entry itself and needs no offset.
        s += std::string(interopIndex, 3);
        s += '\0';
        u32(0);
    }
    return s;
}

int CountApp2Markers(const std::string& jpeg)
{
    int count = 0;
    std::size_t at = 2;  // after SOI
    // Stops at a byte that starts no marker, or when fewer than four bytes remain for marker and
    // length.
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        if (marker == 0xDA)  // start of scan: the image data follows
            break;
        if (marker == 0xE2)
            ++count;
        const std::size_t length =
            static_cast<std::size_t>(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]);
        // The length includes its own two bytes but not the marker's two: a length of 16 moves on
        // by 18.
        at += 2 + length;
    }
    return count;
}

DecodedJpeg DecodeJpegPlainly(const std::string& jpeg, int scaleEighths)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Set after the header is read, which resets the scale, and before the start, which fixes the
    // output size. Sizes round up: 101 pixels at 4/8 give 51.
    cinfo.scale_num = static_cast<unsigned>(scaleEighths);
    cinfo.scale_denom = 8;
    if (cinfo.jpeg_color_space == JCS_YCCK)
        cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    DecodedJpeg out;
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    const std::size_t stride = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.components);
    out.pixels.resize(stride * static_cast<std::size_t>(out.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        // libjpeg advances output_scanline itself, so each row lands directly in its place in the
        // result.
        JSAMPROW row = out.pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

std::vector<std::uint8_t> PhotoLikePixels(int width, int height, std::uint32_t seed)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        PhotoLikeRow(width, height, y, seed, pixels.data() + static_cast<std::size_t>(width) * 3 * y);
    return pixels;
}

void WritePhotoLikeJpeg(const std::string& path, int width, int height, std::uint32_t seed, const JpegOptions& options)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    // PhotoLikeRow writes three bytes a pixel, so options must leave cmykInput and greyInput off.
    Encode(width, height, options, [&](int y, std::uint8_t* row) { PhotoLikeRow(width, height, y, seed, row); },
        nullptr, file);
    // libjpeg leaves the file open; a close that fails counts as a failed write.
    if (std::fclose(file) != 0)
        throw std::runtime_error("cannot write " + path);
}

} // namespace lumivane::test
