/*
 * Turns a WebP file into a picture no larger than its fit, taking memory from the shared pool.
 * DecodeWebp reads the container first (canvas, orientation, colour profile), settles the output
 * size from that, then has DecodeScaled write the first frame straight into a pooled canvas. Alpha
 * is resolved on that canvas before decode::FinishUpright takes it over. Failures leave as
 * PictureError, and the small owning structs release library objects and the buffer on the way
 * out.
 */
#include "WebpDecoder.h"

#include "DecodeSupport.h"
#include "Errors.h"
#include "Exif.h"
#include "PictureGeometry.h"

#include <QtEndian>

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace lumivane {

namespace {

// QImage's 32-bit pixel is a native integer 0xAARRGGBB: 0xFF102030 lies in little-endian memory as
// 30 20 10 FF, hence B, G, R, A there.
constexpr WEBP_CSP_MODE kRgb32Mode = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? MODE_BGRA : MODE_ARGB;

std::string StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "Out of memory";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "Premature end of WebP file";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "Unsupported WebP feature";
    case VP8_STATUS_BITSTREAM_ERROR: return "Damaged WebP data";
    default: return "WebP decoding failed (status " + std::to_string(static_cast<int>(status)) + ")";
    }
}

// Declare it before the iterators taken from it: locals go in reverse order, and libwebp wants
// iterators released before their demuxer is deleted.
struct Demuxer {
    WebPDemuxer* demux = nullptr;
    ~Demuxer() { WebPDemuxDelete(demux); }
};
struct FrameIterator {
    WebPIterator it{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&it); }
};
struct ChunkIterator {
    WebPChunkIterator it{};
    ~ChunkIterator() { WebPDemuxReleaseChunkIterator(&it); }
};

// Gives buffer back to the pool unless released.
struct PooledBuffer {
    // The destructor also runs after release() and after a failed Acquire, so the pool's Release
    // is then handed an empty Buffer.
    PixelBufferPool& pool;
    PixelBufferPool::Buffer buffer;
    ~PooledBuffer() { pool.Release(buffer); }
    PixelBufferPool::Buffer release() { return std::exchange(buffer, PixelBufferPool::Buffer{}); }
};

// Decodes the bitstream of one frame, scaled to width x height, into rows of stride bytes.
void DecodeScaled(const WebPData& bitstream, int width, int height, unsigned char* out, std::size_t stride)
{
    // The size is the output's, not the frame's. The caller owns out, which may point into the
    // middle of a larger canvas; stride is then the canvas's.
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        throw PictureError("WebP library version mismatch");
    const VP8StatusCode features = WebPGetFeatures(bitstream.bytes, bitstream.size, &config.input);
    if (features != VP8_STATUS_OK)
        throw PictureError(StatusText(features));
    config.options.use_threads = 0;
    if (width != config.input.width || height != config.input.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    config.output.colorspace = kRgb32Mode;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = stride * static_cast<std::size_t>(height);
    const VP8StatusCode status = WebPDecode(bitstream.bytes, bitstream.size, &config);
    // Comes before the status check so that a failed decode leaks nothing; is_external_memory
    // keeps it from freeing the caller's pixels.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        throw PictureError(StatusText(status));
}

} // namespace

LoadedPicture DecodeWebp(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours)
{
    const std::vector<unsigned char> bytes = decode::ReadWholeFile(decode::OpenRegularFile(path), path, kMaxWebpFileBytes);
    // The length test comes first, as the comparisons read up to byte 12.
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WEBP", 4) != 0)
        throw PictureError("Not a WebP file");
    // The demuxer copies nothing: chunks and frame data point into bytes, which must outlive them
    // all.
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
    // The 1 allows partial data, so a truncated file can be told from a damaged one by its state.
    Demuxer demuxer{WebPDemuxInternal(&data, 1, &state, WEBP_DEMUX_ABI_VERSION)};
    if (demuxer.demux == nullptr || state == WEBP_DEMUX_PARSE_ERROR)
        throw PictureError("Damaged WebP file");
    if (state != WEBP_DEMUX_DONE)
        throw PictureError("Premature end of WebP file");
    const int width = static_cast<int>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH));
    const int height = static_cast<int>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT));
    // Multiplied in 64 bits: 70000 x 70000 is already 4.9 billion, beyond 32.
    if (std::uint64_t(width) * std::uint64_t(height) > PictureLoader::kMaxPixels || width <= 0 || height <= 0)
        throw PictureError("WebP picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
    const std::uint32_t flags = WebPDemuxGetI(demuxer.demux, WEBP_FF_FORMAT_FLAGS);

    int orientation = 1;
    if (flags & EXIF_FLAG) {
        ChunkIterator exif;
        if (WebPDemuxGetChunk(demuxer.demux, "EXIF", 1, &exif.it))
            orientation = ExifChunkOrientation(exif.it.chunk.bytes, exif.it.chunk.size);
    }
    ColourChoice colour;
    if (flags & ICCP_FLAG) {
        ChunkIterator icc;
        if (WebPDemuxGetChunk(demuxer.demux, "ICCP", 1, &icc.it))
            colour = colours.ForEmbedded(icc.it.chunk.bytes, icc.it.chunk.size, DecodedPixels::Rgb);
        if (colour.outOfMemory)
            throw PictureError("Out of memory");
    }

    // Straight to the fit, in stored orientation; never larger than stored.
    int outWidth = width, outHeight = height;
    if (!area.isEmpty()) {
        // The area is upright, the canvas as stored. With swapped sides, 4000 x 3000 for an area
        // of 1920 x 1080 is fitted into 1080 x 1920, giving 1080 x 810, which stands upright as
        // 810 x 1080.
        const bool swapped = OrientationSwapsSides(orientation);
        const QSize fitArea = swapped ? area.transposed() : area;
        const QSize fit = QSize(width, height).scaled(fitArea, Qt::KeepAspectRatio);
        if (fit.width() < width && fit.height() < height) {
            // A very flat picture can round to nothing: 10000 x 1 fitted to a width of 1920 has
            // height 0, raised to 1.
            outWidth = std::max(1, fit.width());
            outHeight = std::max(1, fit.height());
        }
    }
    // Rows have no padding; OverBackdrop below takes the canvas as one run of pixels.
    const std::size_t stride = std::size_t(outWidth) * 4;
    PooledBuffer canvas{*pool, pool->Acquire(stride * outHeight)};
    if (canvas.buffer.data == nullptr)
        throw PictureError("Out of memory");

    FrameIterator frame;
    // Frames count from 1; 0 would ask for the last.
    if (!WebPDemuxGetFrame(demuxer.demux, 1, &frame.it))
        throw PictureError("Damaged WebP file");
    if (frame.it.x_offset == 0 && frame.it.y_offset == 0 && frame.it.width == width && frame.it.height == height) {
        DecodeScaled(frame.it.fragment, outWidth, outHeight, canvas.buffer.data, stride);
    } else {
        // A first frame smaller than its canvas: the rest of the canvas is transparent.
        std::memset(canvas.buffer.data, 0, stride * outHeight);
        // Edges are scaled, not sizes. On a canvas 1000 wide decoded at 300, a frame at 100 of
        // width 500 covers 30 to 180. A tiny frame keeps at least one pixel, and the canvas edge
        // bounds the rest.
        const auto scaled = [](int v, int out, int in) { return static_cast<int>(std::int64_t(v) * out / in); };
        const int x0 = scaled(frame.it.x_offset, outWidth, width), y0 = scaled(frame.it.y_offset, outHeight, height);
        const int x1 = std::min(outWidth, std::max(x0 + 1, scaled(frame.it.x_offset + frame.it.width, outWidth, width)));
        const int y1 = std::min(outHeight, std::max(y0 + 1, scaled(frame.it.y_offset + frame.it.height, outHeight, height)));
        if (x0 < outWidth && y0 < outHeight)
            DecodeScaled(frame.it.fragment, x1 - x0, y1 - y0, canvas.buffer.data + std::size_t(y0) * stride + std::size_t(x0) * 4, stride);
    }
    decode::OverBackdrop(reinterpret_cast<std::uint32_t*>(canvas.buffer.data), std::size_t(outWidth) * outHeight);

    LoadedPicture picture;
    picture.note = std::move(colour.note);
    picture.toSrgb = colour.conversion;
    // Ownership of the buffer passes on here; until this call, a throw gives it back to the pool.
    decode::FinishUpright(picture, pool, canvas.release(), outWidth, outHeight, width, height, orientation);
    return picture;
}

} // namespace lumivane
