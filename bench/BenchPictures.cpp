/*
 * Makes the benchmarks' input pictures on disk and supplies the plain decode they are timed
 * against. The picture functions share one pattern: a file already in the data folder is reused by
 * name, and a missing one is written as ".part" and then renamed. An interrupted run therefore
 * leaves a partial file only under the ".part" name, which the existence checks don't look at.
 * TaggedCopy works from the path in a BenchPicture, so that file must have been made first, and
 * puts its copy in the same folder.
 */
#include "BenchPictures.h"

#include "IccFixtures.h"
#include "JpegFixtures.h"
#include "PictureFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace lumivane::bench {

std::vector<BenchPicture> BenchPictures()
{
    const char* env = std::getenv("LUMIVANE_BENCH_DATA");
    // A variable set to the empty string counts as unset.
    const std::filesystem::path dir = env && *env ? env : LUMIVANE_BENCH_DATA_DEFAULT;
    std::filesystem::create_directories(dir);
    struct PictureSize {
        const char* label;
        int width, height;
        bool progressive;
    };
    const PictureSize sizes[] = {
        {"2MP", 1632, 1224, false},
        {"24MP", 6000, 4000, false},
        {"48MP", 8000, 6000, false},
        {"108MP", 12000, 9000, false},
        {"24MP-progressive", 6000, 4000, true},
    };
    std::vector<BenchPicture> out;
    std::uint32_t seed = 1;
    for (const PictureSize& s : sizes) {
        const std::filesystem::path path = dir / (std::string(s.label) + ".jpg");
        // Only the name is checked, so after a change to a size, the quality or a seed the old
        // file must be deleted to take effect.
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "making %s ...\n", path.c_str());
            const std::filesystem::path part = path.string() + ".part";
            test::JpegOptions options;
            options.quality = 90;
            options.progressive = s.progressive;
            test::WritePhotoLikeJpeg(part.string(), s.width, s.height, seed, options);
            std::filesystem::rename(part, path);
        }
        out.push_back({s.label, path.string(), s.width, s.height, s.progressive});
        // Advances for files that were found too, so a picture keeps its seed whichever others are
        // missing: "48MP" gets 3 either way.
        ++seed;
    }
    return out;
}

std::vector<BenchPicture> FormatPictures()
{
    const char* env = std::getenv("LUMIVANE_BENCH_DATA");
    const std::filesystem::path dir = env && *env ? env : LUMIVANE_BENCH_DATA_DEFAULT;
    std::filesystem::create_directories(dir);
    constexpr int kWidth = 4000, kHeight = 3000;
    std::vector<BenchPicture> out;
    test::Pixels photo;
    for (const char* ext : {"png", "webp", "heic"}) {
        const std::filesystem::path path = dir / (std::string("12MP.") + ext);
        if (!std::filesystem::exists(path)) {
            std::fprintf(stderr, "making %s ...\n", path.c_str());
            // The pixels are made at the first missing format and reused for the later ones; with
            // all three files present they are never made.
            if (photo.bytes.empty())
                photo = test::Pixels{kWidth, kHeight, 3, test::PhotoLikePixels(kWidth, kHeight, 12)};
            const std::string bytes = std::string(ext) == "png"    ? test::EncodePng(photo)
                                      : std::string(ext) == "webp" ? test::EncodeWebp(photo)
                                                                   : test::EncodeHeif(photo, {.quality = 90});
            const std::filesystem::path part = path.string() + ".part";
            std::ofstream(part, std::ios::binary) << bytes;
            std::filesystem::rename(part, path);
        }
        out.push_back({std::string("12MP-") + ext, path.string(), kWidth, kHeight, false});
    }
    return out;
}

std::string TaggedCopy(const BenchPicture& picture)
{
    const std::filesystem::path source = picture.path;
    const std::filesystem::path path = source.parent_path() / (picture.label + "-P3.jpg");
    if (std::filesystem::exists(path))
        return path.string();
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    std::ifstream in(source, std::ios::binary);
    const std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length 14 is needed because the literal holds a NUL, where a plain conversion
    // would stop. The two last bytes say chunk 1 of 1.
    const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + test::DisplayP3Profile();
    // A JPEG segment's length counts its own two bytes but not the marker, and must fit 16 bits,
    // so the profile can have at most 65535 - 2 - 14 = 65519 bytes.
    const std::size_t length = payload.size() + 2;
    if (jpeg.size() < 2 || length > 0xFFFF)
        throw std::runtime_error("cannot tag " + picture.path);
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        // The length goes high byte first: 600 is 0x0258, written as 02 58.
        out << jpeg.substr(0, 2) << '\xFF' << '\xE2' << static_cast<char>(length >> 8) << static_cast<char>(length & 0xFF)
            << payload;
        out.write(jpeg.data() + 2, static_cast<std::streamsize>(jpeg.size() - 2));
        if (!out)
            throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, path);
    return path.string();
}

int PlainDecode(const std::string& path, int scaleEighths)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        throw std::runtime_error("cannot open " + path);
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    // The standard handler ends the process on a fatal decoding error, so only a failed open is
    // thrown as an exception.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    // The scale must be set after the header is read and before decompression starts, which fixes
    // the output size: 6000 wide at 2/8 gives 1500.
    cinfo.scale_num = static_cast<unsigned>(scaleEighths);
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    std::vector<JSAMPLE> row(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components);
    JSAMPROW rows[1] = {row.data()};
    // Each call advances output_scanline and overwrites the same row; jpeg_finish_decompress needs
    // all rows read.
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    const int width = static_cast<int>(cinfo.output_width);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return width;
}

} // namespace lumivane::bench
