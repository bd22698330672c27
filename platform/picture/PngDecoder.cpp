/*
 * Decodes a PNG file into a pool buffer of reduced, opaque pixels. DecodePng opens the file, fills
 * a PngJob and runs DecodePngFile, which checks the header, sets up the conversion and passes each
 * row over the backdrop into the reducer. The libpng callbacks reach the same PngJob through the
 * pointers registered with libpng, and an error in them jumps back into DecodePngFile, which
 * returns false. DecodePng then destroys the libpng structures, gives back the buffers no longer
 * needed, and either throws the job's message or finishes the picture upright.
 */
#include "PngDecoder.h"

#include "DecodeSupport.h"
#include "Errors.h"
#include "Exif.h"

#include <QtEndian>

#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace lumivane {

namespace {

// Everything the decode keeps lives here, outside the stack frame that libpng's errors
// jump back to, so the jump skips no destructor.
struct PngJob {
    // In.
    std::FILE* file = nullptr;
    std::uint64_t fileBytes = 0, readBytes = 0;
    // Starts at 8 because the PNG signature takes bytes 0 to 7.
    std::uint64_t nextChunk = 8;  // where the next chunk's length and type start
    QSize area;
    PixelBufferPool* pool = nullptr;
    ColourProfiles* colours = nullptr;
    // Out.
    int storedWidth = 0, storedHeight = 0, orientation = 1;
    int outWidth = 0, outHeight = 0;
    int warnings = 0;
    DecodedPixels decoded = DecodedPixels::Rgb;
    ColourChoice colour;
    PixelBufferPool::Buffer pixels;  // the reduced rows, stored orientation
    PixelBufferPool::Buffer whole;   // an interlaced picture's full rows
    std::vector<std::uint32_t> row;
    std::vector<png_bytep> rows;
    std::optional<decode::RowReducer> reducer;
    char message[200] = "";
};

// libpng requires that its error handler not return. The text is copied into the job before the
// jump, since it may lie in a stack frame the jump discards, as PngRead's own message does.
extern "C" void PngError(png_structp png, png_const_charp text)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", text);
    png_longjmp(png, 1);
}

// A warning is only counted and decoding goes on; the count ends up in the picture's
// decoderWarnings.
extern "C" void PngWarning(png_structp png, png_const_charp)
{
    ++static_cast<PngJob*>(png_get_error_ptr(png))->warnings;
}

extern "C" void PngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, job->file) != length)
        png_error(png, std::ferror(job->file) ? "Cannot read the PNG file" : "Premature end of PNG file");
    // libpng takes the memory of an ancillary chunk (eXIf, text) by the length its header
    // claims before it reads the data: a chunk that would end past the file fails here,
    // as it would when read, before that. libpng reads each chunk's length and type as
    // one piece, never across a chunk's end.
    const std::uint64_t at = job->readBytes;
    job->readBytes += length;
    if (at == job->nextChunk && length >= 4) {
        const std::uint64_t chunkLength = png_get_uint_32(data);
        // A chunk is 4 bytes of length, 4 of type, the data and a 4-byte checksum, hence 12 plus
        // the length. The header chunk at 8 has 13 data bytes, so the next one starts at 8 + 12 +
        // 13 = 33.
        job->nextChunk = at + 12 + chunkLength;
        if (job->nextChunk > job->fileBytes) {
            char text[80];
            std::snprintf(text, sizeof text, "Premature end of PNG file (a chunk of %llu bytes)",
                static_cast<unsigned long long>(chunkLength));
            png_error(png, text);
        }
    }
}

// Decodes job->file; false with job->message set when it fails. Buffers in job are
// given back by the caller either way.
bool DecodePngFile(png_structp png, png_infop info, PngJob* job)
{
    // Returns 0 when first called; a libpng error further down comes back here with a nonzero
    // value. Nothing local is read after the jump, only the job is used.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, job, PngRead);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    job->storedWidth = static_cast<int>(width);
    job->storedHeight = static_cast<int>(height);
    // Multiplied in 64 bits, as two 32-bit sides can overflow 32. An interlaced picture also needs
    // 4 bytes for each full-size pixel: 4000 x 3000 takes 48,000,000 bytes.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > PictureLoader::kMaxPixels || (interlace != PNG_INTERLACE_NONE && pixels * 4 > PictureLoader::kDecoderMemoryBytes)) {
        std::snprintf(job->message, sizeof job->message, "PNG picture too large (%u x %u pixels%s)", width, height,
            interlace != PNG_INTERLACE_NONE ? ", interlaced" : "");
        return false;
    }

    png_bytep exif = nullptr;
    png_uint_32 exifBytes = 0;
    if (png_get_eXIf_1(png, info, &exifBytes, &exif) != 0)
        job->orientation = ExifChunkOrientation(exif, exifBytes);
    // Judged by the type stored in the file, before the grey rows are expanded to RGB below, so
    // that the profile is matched to what the file holds.
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    job->decoded = grey ? DecodedPixels::Grey : DecodedPixels::Rgb;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep icc = nullptr;
    png_uint_32 iccBytes = 0;
    if (png_get_iCCP(png, info, &name, &compression, &icc, &iccBytes) != 0)
        job->colour = job->colours->ForEmbedded(icc, iccBytes, job->decoded);
    if (job->colour.outOfMemory) {
        std::snprintf(job->message, sizeof job->message, "Out of memory");
        return false;
    }

    // Every kind to 8-bit RGB with alpha, as 0xAARRGGBB words in memory.
    png_set_expand(png);
    // Runs with the expansion above, which turns palettes into RGB, small grey depths into 8 bits
    // and tRNS into alpha; this brings 16-bit samples down to 8.
    png_set_scale_16(png);
    png_set_gray_to_rgb(png);
    // A 0xAARRGGBB word lies in memory as B, G, R, A on a little-endian machine and as A, R, G, B
    // on a big-endian one. Pictures without alpha get 0xFF, fully opaque.
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
        png_set_bgr(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    } else {
        png_set_swap_alpha(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_BEFORE);
    }
    // Must come before png_read_update_info, which fixes the row layout. Gives 1 for a plain
    // picture and 7 for an interlaced one.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row buffers below are sized at 4 bytes a pixel, so a longer row would be written past
    // their end.
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        std::snprintf(job->message, sizeof job->message, "Unsupported PNG pixel layout");
        return false;
    }

    const int factor = decode::ReductionFor(job->storedWidth, job->storedHeight, job->orientation, job->area);
    // Rounded up, so that a partial block at the edge still gets a pixel: 4001 wide with factor 4
    // gives (4001 + 3) / 4 = 1001.
    job->outWidth = (job->storedWidth + factor - 1) / factor;
    job->outHeight = (job->storedHeight + factor - 1) / factor;
    job->pixels = job->pool->Acquire(std::size_t(job->outWidth) * job->outHeight * 4);
    if (job->pixels.data == nullptr) {
        std::snprintf(job->message, sizeof job->message, "Out of memory");
        return false;
    }
    job->reducer.emplace(job->storedWidth, job->storedHeight, factor, reinterpret_cast<std::uint32_t*>(job->pixels.data));
    if (passes == 1) {
        job->row.resize(width);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(png, reinterpret_cast<png_bytep>(job->row.data()), nullptr);
            decode::OverBackdrop(job->row.data(), width);
            job->reducer->AddRow(job->row.data());
        }
    } else {
        job->whole = job->pool->Acquire(std::size_t{width} * height * 4);
        if (job->whole.data == nullptr) {
            std::snprintf(job->message, sizeof job->message, "Out of memory");
            return false;
        }
        job->rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            job->rows[y] = job->whole.data + std::size_t{y} * width * 4;
        // Runs all the passes over the same rows. Each pass fills in further pixels, so blending
        // and reducing wait until the last one is done.
        png_read_image(png, job->rows.data());
        for (png_uint_32 y = 0; y < height; ++y) {
            auto* r = reinterpret_cast<std::uint32_t*>(job->rows[y]);
            decode::OverBackdrop(r, width);
            job->reducer->AddRow(r);
        }
    }
    // What follows the last row (normally the end chunk) is not read.
    return true;
}

} // namespace

LoadedPicture DecodePng(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours)
{
    const int fd = decode::OpenRegularFile(path);
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
    // closed directly.
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        throw PictureError("Out of memory");
    }
    // Has to be set before the first read from the stream.
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    PngJob job;
    job.file = file;
    struct stat st {};
    // If fstat fails the size counts as 0, and PngRead then refuses the first chunk as reaching
    // past the end.
    job.fileBytes = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    job.area = area;
    job.pool = pool.get();
    job.colours = &colours;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info != nullptr) {
        ok = DecodePngFile(png, info, &job);
    } else {
        std::snprintf(job.message, sizeof job.message, "Out of memory");
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    std::fclose(file);
    // Only an interlaced picture fills this one; otherwise its data is null and Release ignores
    // it.
    pool->Release(job.whole);
    if (!ok) {
        // On success the pixels go on to FinishUpright instead.
        pool->Release(job.pixels);
        throw PictureError(job.message);
    }

    LoadedPicture picture;
    picture.decoderWarnings = job.warnings;
    picture.note = std::move(job.colour.note);
    picture.toSrgb = job.colour.conversion;
    decode::FinishUpright(picture, pool, job.pixels, job.outWidth, job.outHeight, job.storedWidth, job.storedHeight,
        job.orientation);
    return picture;
}

} // namespace lumivane
