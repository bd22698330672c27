/*
 * Builds PNG, WebP and HEIF files in memory from interleaved 8-bit pixels and returns each as a
 * byte string. Every encoder brings the pixels into the layout its library wants, lets the library
 * compress them, and adds the colour profile and EXIF at the point the library needs them: before
 * the header for PNG, around the finished image for WebP, partly on the encoded image's handle for
 * HEIF. Animation chunks for PNG and the header-only PNG are put together by hand from the
 * big-endian helpers. Failures that are checked surface as std::runtime_error, and nothing is
 * shared between calls.
 */
#include "PictureFixtures.h"

#include <libheif/heif.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace lumivane::test {

Pixels QuadrantImage(int width, int height, int channels, std::uint8_t alpha)
{
    Pixels p{width, height, channels, {}};
    p.bytes.resize(static_cast<std::size_t>(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Integer halves give the odd column or row to the right and bottom: at width 5,
            // columns 0 and 1 are left and 2 to 4 are right.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            std::uint8_t rgb[3] = {0, 0, 0};
            if (!right && !bottom)
                rgb[0] = 255;
            else if (right && !bottom)
                rgb[1] = 255;
            else if (!right && bottom)
                rgb[2] = 255;
            else
                rgb[0] = rgb[1] = rgb[2] = 255;
            std::uint8_t* out = &p.bytes[(static_cast<std::size_t>(y) * width + x) * channels];
            if (channels <= 2) {
                // The weights add up to 256, so the shift keeps white at 255. Red becomes 76,
                // green 149 and blue 28, so the four quadrants stay distinct in grey too.
                out[0] = static_cast<std::uint8_t>((rgb[0] * 77 + rgb[1] * 150 + rgb[2] * 29) >> 8);
                if (channels == 2)
                    out[1] = alpha;
            } else {
                std::memcpy(out, rgb, 3);
                if (channels == 4)
                    out[3] = alpha;
            }
        }
    return p;
}

namespace {

// libpng calls this for each piece of output. The io pointer is the string EncodePng registered,
// and appending keeps the pieces in file order.
extern "C" void WriteToString(png_structp png, png_bytep data, png_size_t length)
{
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// A string has nothing to flush, but the callback must be given: with a null one libpng may fall
// back to flushing the io pointer as a FILE.
extern "C" void FlushNothing(png_structp) {}
// libpng requires that its error handler does not return. Throwing meets that and brings control
// to the catch block in EncodePng, which frees the structs.
extern "C" void ThrowPngError(png_structp, png_const_charp text) { throw std::runtime_error(text); }

// Most significant byte first, the order PNG uses for its integers: 258 becomes 00 00 01 02.
void PutU32(std::string& s, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
void PutU16(std::string& s, std::uint16_t v)
{
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data but not the length. An IEND
// chunk therefore has length 0 and a CRC over its four letters.
std::string Chunk(const char* type, const std::string& data)
{
    std::string c;
    PutU32(c, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    c += body;
    PutU32(c, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return c;
}

// The frame control data of an animated PNG, 26 bytes in a fixed order. The frame sits at offset
// 0, 0 with the picture's own size, so it must fit the canvas given in IHDR.
std::string Fctl(std::uint32_t sequence, const Pixels& p)
{
    std::string d;
    PutU32(d, sequence);
    PutU32(d, static_cast<std::uint32_t>(p.width));
    PutU32(d, static_cast<std::uint32_t>(p.height));
    PutU32(d, 0);
    PutU32(d, 0);
    PutU16(d, 1);  // delay 1/10 s
    PutU16(d, 10);
    d.push_back(0);  // dispose: none
    d.push_back(0);  // blend: source
    return d;
}

// The zlib stream of a picture's rows, each with filter byte 0, as IDAT or fdAT carry it.
std::string CompressedRows(const std::vector<std::vector<std::uint8_t>>& rows)
{
    std::string raw;
    for (const auto& r : rows) {
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(r.data()), r.size());
    }
    // compressBound gives the worst case, so the buffer is large enough. compress then overwrites
    // bound with the real length, which the resize below cuts the string to.
    uLongf bound = compressBound(static_cast<uLong>(raw.size()));
    std::string out(bound, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &bound, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    out.resize(bound);
    return out;
}

// Splits the interleaved bytes into one vector for each row, twice as long for 16-bit samples. No
// filter bytes are added here: libpng or CompressedRows puts them in.
std::vector<std::vector<std::uint8_t>> Rows(const Pixels& p, bool sixteenBit)
{
    std::vector<std::vector<std::uint8_t>> rows(static_cast<std::size_t>(p.height));
    const std::size_t rowBytes = static_cast<std::size_t>(p.width) * p.channels;
    for (int y = 0; y < p.height; ++y) {
        const std::uint8_t* in = &p.bytes[rowBytes * y];
        auto& r = rows[static_cast<std::size_t>(y)];
        for (std::size_t i = 0; i < rowBytes; ++i) {
            r.push_back(in[i]);
            if (sixteenBit)
                r.push_back(in[i]);  // v * 257, big-endian
        }
    }
    return rows;
}

} // namespace

std::string EncodePng(const Pixels& pixels, const PngOptions& options)
{
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ThrowPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    try {
        png_set_write_fn(png, &out, WriteToString, FlushNothing);
        const int colourType = pixels.channels == 1 ? PNG_COLOR_TYPE_GRAY
                               : pixels.channels == 2 ? PNG_COLOR_TYPE_GRAY_ALPHA
                               : pixels.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                      : PNG_COLOR_TYPE_RGB_ALPHA;
        std::vector<std::vector<std::uint8_t>> rows;
        if (options.palette) {
            // Maps each colour to its palette index, handed out in order of first appearance. A
            // quadrant picture gives red 0, green 1, blue 2 and white 3. The pixels need at least
            // three channels, and an index has to fit in one byte.
            std::map<std::uint32_t, int> index;
            std::vector<png_color> colours;
            std::vector<png_byte> alphas;
            rows.resize(static_cast<std::size_t>(pixels.height));
            for (int y = 0; y < pixels.height; ++y)
                for (int x = 0; x < pixels.width; ++x) {
                    const std::uint8_t* p = &pixels.bytes[(static_cast<std::size_t>(y) * pixels.width + x) * pixels.channels];
                    // Red, green, blue and alpha packed into one number, so colours that differ
                    // only in alpha get separate entries. Opaque red is 0xFF0000FF, and RGB input
                    // counts as opaque.
                    const std::uint32_t key = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                                              (pixels.channels == 4 ? p[3] : 255u);
                    auto [it, added] = index.try_emplace(key, static_cast<int>(colours.size()));
                    if (added) {
                        colours.push_back(png_color{p[0], p[1], p[2]});
                        alphas.push_back(static_cast<png_byte>(key & 0xFF));
                    }
                    rows[static_cast<std::size_t>(y)].push_back(static_cast<std::uint8_t>(it->second));
                }
            // The depth stays 8 bits even for a few colours, because the rows hold one index to a
            // byte. The sixteenBit option has no effect on this branch.
            png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height), 8,
                PNG_COLOR_TYPE_PALETTE, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
            // The alphas were pushed together with the colours, so entry n of tRNS belongs to
            // entry n of PLTE.
            if (pixels.channels == 4)
                png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        } else {
            rows = Rows(pixels, options.sixteenBit);
            png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                options.sixteenBit ? 16 : 8, colourType, options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        }
        if (!options.iccProfile.empty())
            png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE,
                reinterpret_cast<png_const_bytep>(options.iccProfile.data()), static_cast<png_uint_32>(options.iccProfile.size()));
        if (!options.exif.empty())
            png_set_eXIf_1(png, info, static_cast<png_uint_32>(options.exif.size()),
                reinterpret_cast<png_bytep>(const_cast<char*>(options.exif.data())));
        // Writes the header and the chunks set so far, which is why the palette, profile and EXIF
        // have to be set before it.
        png_write_info(png, info);
        // acTL must come before the image data, and an fcTL before IDAT is what makes the default
        // image the first frame of the animation.
        if (options.secondFrame) {
            std::string actl;
            PutU32(actl, 2);  // frames
            PutU32(actl, 0);  // plays for ever
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("acTL"), reinterpret_cast<png_const_bytep>(actl.data()), actl.size());
            const std::string fctl = Fctl(0, pixels);
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("fcTL"), reinterpret_cast<png_const_bytep>(fctl.data()), fctl.size());
        }
        // png_write_image takes all the row pointers at once because it runs the Adam7 passes
        // itself. They point into rows, which must stay unchanged until it returns.
        std::vector<png_bytep> pointers;
        for (auto& r : rows)
            pointers.push_back(r.data());
        png_write_image(png, pointers.data());
        if (options.secondFrame) {
            // fcTL and fdAT chunks share one running sequence number: the first frame's fcTL has
            // 0, this one 1 and the fdAT below 2.
            const std::string fctl = Fctl(1, *options.secondFrame);
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("fcTL"), reinterpret_cast<png_const_bytep>(fctl.data()), fctl.size());
            // An fdAT is the sequence number followed by an ordinary zlib stream. Decoders read it
            // by the format in IHDR, so the second frame has to match that format: the same
            // channels, 8 bits, not interlaced.
            std::string fdat;
            PutU32(fdat, 2);
            fdat += CompressedRows(Rows(*options.secondFrame, false));
            png_write_chunk(png, reinterpret_cast<png_const_bytep>("fdAT"), reinterpret_cast<png_const_bytep>(fdat.data()), fdat.size());
        }
        png_write_end(png, info);
    } catch (...) {
        png_destroy_write_struct(&png, &info);
        throw;
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string PngHeaderOnly(std::uint32_t width, std::uint32_t height)
{
    std::string ihdr;
    PutU32(ihdr, width);
    PutU32(ihdr, height);
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // two.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, not interlaced
    // The row is capped at 65536 pixels, so a huge width in the header costs at most 196608 bytes
    // here.
    std::vector<std::vector<std::uint8_t>> row(1, std::vector<std::uint8_t>(std::min<std::uint32_t>(width, 1u << 16) * 3));
    return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", CompressedRows(row)) + Chunk("IEND", "");
}

namespace {

// Steps through the bytes one pixel at a time and copies three colour bytes, so the input must be
// RGB or RGBA. RGB pixels get alpha 255.
std::vector<std::uint8_t> Rgba(const Pixels& p)
{
    std::vector<std::uint8_t> rgba;
    rgba.reserve(static_cast<std::size_t>(p.width) * p.height * 4);
    for (std::size_t i = 0; i < p.bytes.size(); i += static_cast<std::size_t>(p.channels)) {
        rgba.insert(rgba.end(), p.bytes.begin() + static_cast<std::ptrdiff_t>(i), p.bytes.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        rgba.push_back(p.channels == 4 ? p.bytes[i + 3] : 255);
    }
    return rgba;
}

// On success the picture owns planes allocated by the import, and the caller must release them
// with WebPPictureFree. The temporary RGBA buffer is no longer needed then.
void ImportFrame(WebPPicture& picture, const Pixels& p, bool lossless)
{
    WebPPictureInit(&picture);
    // Has to be set after the init, which resets it, and before the import, which uses it to
    // choose between ARGB and YUV planes. Lossless coding works on ARGB.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = p.width;
    picture.height = p.height;
    const std::vector<std::uint8_t> rgba = Rgba(p);
    if (!WebPPictureImportRGBA(&picture, rgba.data(), p.width * 4))
        throw std::runtime_error("WebPPictureImportRGBA failed");
}

} // namespace

std::string EncodeWebp(const Pixels& pixels, const WebpOptions& options)
{
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw std::runtime_error("WebPConfigInit failed");
    config.lossless = options.lossless ? 1 : 0;
    config.quality = 90;
    // Both branches leave a complete WebP file here, so the metadata step below is the same for
    // stills and animations.
    WebPData image{nullptr, 0};
    if (options.secondFrame) {
        WebPAnimEncoderOptions animOptions;
        WebPAnimEncoderOptionsInit(&animOptions);
        WebPAnimEncoder* encoder = WebPAnimEncoderNew(pixels.width, pixels.height, &animOptions);
        for (int i = 0; i < 2; ++i) {
            WebPPicture frame;
            ImportFrame(frame, i == 0 ? pixels : *options.secondFrame, options.lossless);
            const bool added = WebPAnimEncoderAdd(encoder, &frame, i * 100, &config);
            WebPPictureFree(&frame);
            if (!added)
                throw std::runtime_error("WebPAnimEncoderAdd failed");
        }
        // The null frame closes the animation and gives the last frame its end. With starts at 0
        // and 100 ms and the end at 200, each frame lasts 100 ms.
        WebPAnimEncoderAdd(encoder, nullptr, 200, nullptr);
        if (!WebPAnimEncoderAssemble(encoder, &image))
            throw std::runtime_error("WebPAnimEncoderAssemble failed");
        WebPAnimEncoderDelete(encoder);
    } else {
        WebPPicture picture;
        ImportFrame(picture, pixels, options.lossless);
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        const bool encoded = WebPEncode(&config, &picture);
        WebPPictureFree(&picture);
        if (!encoded)
            throw std::runtime_error("WebPEncode failed");
        // The writer's buffer passes to image here, and WebPDataClear frees it below.
        image.bytes = writer.mem;
        image.size = writer.size;
    }
    // The 1 asks the mux to copy the data, so image can be cleared at once, whether or not the mux
    // was made.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPDataClear(&image);
    if (mux == nullptr)
        throw std::runtime_error("WebPMuxCreate failed");
    const auto chunk = [&](const char* name, const std::string& bytes) {
        if (bytes.empty())
            return;
        const WebPData d{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
        if (WebPMuxSetChunk(mux, name, &d, 1) != WEBP_MUX_OK)
            throw std::runtime_error("WebPMuxSetChunk failed");
    };
    chunk("ICCP", options.iccProfile);
    chunk("EXIF", options.exif);
    WebPData out{nullptr, 0};
    // The assembled file has a buffer of its own, so the mux can go before the result is checked.
    // That buffer is freed once it has been copied into the string.
    const WebPMuxError assembled = WebPMuxAssemble(mux, &out);
    WebPMuxDelete(mux);
    if (assembled != WEBP_MUX_OK)
        throw std::runtime_error("WebPMuxAssemble failed");
    std::string bytes(reinterpret_cast<const char*>(out.bytes), out.size);
    WebPDataClear(&out);
    return bytes;
}

namespace {

// Turns a libheif error into an exception, so the steps in EncodeHeif can follow one another and
// share one cleanup.
void CheckHeif(const heif_error& e)
{
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string("libheif: ") + e.message);
}

// heif_context_write hands over the finished file through this callback; userdata is the string
// given to that call.
extern "C" heif_error WriteHeif(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

std::string EncodeHeif(const Pixels& pixels, const HeifOptions& options)
{
    heif_init(nullptr);
    heif_context* ctx = heif_context_alloc();
    heif_image* image = nullptr;
    heif_encoder* encoder = nullptr;
    heif_encoding_options* encoding = heif_encoding_options_alloc();
    std::string out;
    try {
        const bool alpha = pixels.channels == 4;
        CheckHeif(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB,
            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image));
        CheckHeif(heif_image_add_plane(image, heif_channel_interleaved, pixels.width, pixels.height, 8));
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * pixels.channels;
        // Copied row by row because libheif chooses the stride, which may be larger than the bytes
        // of a row.
        for (int y = 0; y < pixels.height; ++y)
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, &pixels.bytes[rowBytes * y], rowBytes);
        if (!options.iccProfile.empty())
            CheckHeif(heif_image_set_raw_color_profile(image, "prof", options.iccProfile.data(), options.iccProfile.size()));
        heif_color_profile_nclx* nclx = nullptr;
        if (options.nclxPrimaries != 0) {
            nclx = heif_nclx_color_profile_alloc();
            nclx->color_primaries = static_cast<heif_color_primaries>(options.nclxPrimaries);
            nclx->transfer_characteristics = static_cast<heif_transfer_characteristics>(options.nclxTransfer);
            nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
            nclx->full_range_flag = 1;
            CheckHeif(heif_image_set_nclx_color_profile(image, nclx));
            // The options only borrow this pointer. It must stay valid until the encoding is done,
            // and it is reset before the profile is freed.
            encoding->output_nclx_profile = nclx;
        }
        CheckHeif(heif_context_get_encoder_for_format(ctx, options.av1 ? heif_compression_AV1 : heif_compression_HEVC, &encoder));
        CheckHeif(heif_encoder_set_lossy_quality(encoder, options.quality));
        // The pixels are passed on unrotated; the orientation is only recorded for the reader to
        // apply.
        encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
        heif_image_handle* handle = nullptr;
        // The error is kept and checked after the profile has been freed, so a failed encoding
        // releases it as well.
        const heif_error encoded = heif_context_encode_image(ctx, image, encoder, encoding, &handle);
        encoding->output_nclx_profile = nullptr;
        heif_nclx_color_profile_free(nclx);
        CheckHeif(encoded);
        // EXIF is attached to the encoded image, so it needs the handle from the encoding and must
        // be added before the file is written.
        if (!options.exif.empty())
            CheckHeif(heif_context_add_exif_metadata(ctx, handle, options.exif.data(), static_cast<int>(options.exif.size())));
        heif_image_handle_release(handle);
        heif_writer writer{1, WriteHeif};
        CheckHeif(heif_context_write(ctx, &writer, &out));
    } catch (...) {
        heif_encoding_options_free(encoding);
        // Still null when the failure came before an encoder was obtained.
        if (encoder)
            heif_encoder_release(encoder);
        heif_image_release(image);
        heif_context_free(ctx);
        throw;
    }
    heif_encoding_options_free(encoding);
    heif_encoder_release(encoder);
    heif_image_release(image);
    heif_context_free(ctx);
    return out;
}

std::string TiffWithOrientation(int orientation)
{
    // Little-endian mark, the TIFF number 42, and offset 8 for IFD0, which starts right after
    // these eight bytes. The length is explicit because of the zeros.
    std::string t("II\x2a\0\x08\0\0\0", 8);
    const auto u16 = [&](unsigned v) {
        t.push_back(static_cast<char>(v & 0xFF));
        t.push_back(static_cast<char>(v >> 8));
    };
    u16(1);
    // One 12-byte entry: the orientation tag, type 3 (SHORT), a count of 1 in two halves, then the
    // value. A SHORT sits in the first two bytes of the value field, so orientation 6 is stored as
    // 06 00 00 00.
    u16(0x0112), u16(3), u16(1), u16(0), u16(static_cast<unsigned>(orientation)), u16(0);
    // A next-IFD offset of zero ends the chain, making the whole block 8 + 2 + 12 + 4 = 26 bytes.
    u16(0), u16(0);
    return t;
}

} // namespace lumivane::test
