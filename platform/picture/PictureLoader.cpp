#include "PictureLoader.h"

#include "AreaShrink.h"
#include "DecodeSupport.h"
#include "Errors.h"
#include "Exif.h"
#include "PictureGeometry.h"
#include "PixelBufferPool.h"
#ifdef LUMIVANE_HAVE_PNG
#include "PngDecoder.h"
#endif
#ifdef LUMIVANE_HAVE_WEBP
#include "WebpDecoder.h"
#endif
#ifdef LUMIVANE_HAVE_HEIF
#include "HeifDecoder.h"
#endif

#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace lumivane {

namespace {

// Pixels as QImage::Format_RGB32 holds them in memory, with the unused byte set to 0xFF.
constexpr J_COLOR_SPACE kRgb32ColourSpace =
    Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// --- The libjpeg part -----------------------------------------------------------------
// libjpeg reports fatal errors by calling error_exit, which must not return; ours
// longjmps back to DecodeJpeg. Everything between that setjmp and the library calls is
// plain C data, so the jump skips no destructor.

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool readingRows;   // in the scanline loop of a single-scan picture
    bool readingScans;  // reading all scans of a multi-scan picture before its first row
    bool sawEnd;        // the file ended while rows or scans were read
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// A file still being copied into the folder ends early; the decoder would fill the rest
// with grey, and a half picture is not shown. The decoder reads ahead of what it needs,
// so the end of the file seen while rows or scans are read is fatal only once the
// decoder misses data it needed (its next warning): a file that lacks just its end
// marker still shows. A multi-scan file that ends between two scans misses no data the
// decoder asks for; DecodeJpeg tells it by what the scans read so far left out (below).
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (level >= 0)
        return;  // trace messages
    ++cinfo->err->num_warnings;
    const bool end = cinfo->err->msg_code == JWRN_JPEG_EOF;
    if (end && (err->readingRows || err->readingScans) && !err->sawEnd) {
        err->sawEnd = true;
        return;
    }
    if (end || err->sawEnd) {
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        (*cinfo->err->format_message)(cinfo, err->message);
        std::longjmp(err->jump, 1);
    }
}

// The components that the scans read so far carried, one bit each. The decoder calls its
// progress monitor before each step of reading the scans, so the monitor sees every
// scan's header once it has been read; the first scan's header is read with the file's.
struct ScanProgress {
    jpeg_progress_mgr pub;
    unsigned componentsScanned;
};
static_assert(MAX_COMPONENTS <= 32);

void NoteScanComponents(j_decompress_ptr cinfo)
{
    auto* progress = reinterpret_cast<ScanProgress*>(cinfo->progress);
    for (int i = 0; i < cinfo->comps_in_scan; ++i)
        progress->componentsScanned |= 1u << cinfo->cur_comp_info[i]->component_index;
}

extern "C" void JpegProgressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor)
        NoteScanComponents(reinterpret_cast<j_decompress_ptr>(cinfo));
}

// Whether the scans read give the whole picture: a progressive one needs every
// coefficient of every component refined to its last bit; a sequential one, each
// component in a scan (a sequential file holds each component in exactly one scan, and
// one cut inside a scan fails as the decoder misses its data).
bool AllScansRead(const jpeg_decompress_struct* cinfo)
{
    if (!cinfo->progressive_mode) {
        const unsigned scanned = reinterpret_cast<const ScanProgress*>(cinfo->progress)->componentsScanned;
        for (int c = 0; c < cinfo->num_components; ++c)
            if ((scanned & 1u << c) == 0)
                return false;
        return true;
    }
    if (cinfo->coef_bits == nullptr)
        return false;
    for (int c = 0; c < cinfo->num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo->coef_bits[c][k] != 0)
                return false;
    return true;
}

struct JpegJob {
    // In.
    std::FILE* file;
    int areaWidth, areaHeight;
    PixelBufferPool* pool;
    std::uint64_t maxPixels;
    ColourProfiles* colours;
    // Out.
    int storedWidth, storedHeight, orientation, scaleEighths;
    int outWidth, outHeight;
    // When set, the rows are shrunk to fitFor's size as they come (see LoadFitted).
    const PictureLoader::FitFn* fitFor;
    std::optional<RowShrinker>* shrinker;
    std::vector<std::uint32_t>* band;
    PixelBufferPool::Buffer pixels;  // RGB32 rows of outWidth, stored orientation
    DecodedPixels decoded;
    ColourChoice colour;  // CMYK: applied to the rows already
};

bool HasIccMarker(const jpeg_decompress_struct* cinfo)
{
    static constexpr char kIccName[12] = "ICC_PROFILE";  // with its NUL
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 2 && m->data_length >= sizeof kIccName &&
            std::memcmp(m->data, kIccName, sizeof kIccName) == 0)
            return true;
    return false;
}

// The colour conversion the picture's markers ask for. May leave by the decoder's error
// exit (when the profile cannot be gathered for want of memory): nothing with a
// destructor is alive here while the library runs.
ColourChoice ChooseColour(j_decompress_ptr cinfo, ColourProfiles& colours, DecodedPixels decoded, bool exifAdobeRgb)
{
    JOCTET* icc = nullptr;
    unsigned int iccBytes = 0;
    if (jpeg_read_icc_profile(cinfo, &icc, &iccBytes)) {
        ColourChoice choice = colours.ForEmbedded(icc, iccBytes, decoded);
        std::free(icc);
        return choice;
    }
    if (HasIccMarker(cinfo))
        return ColourProfiles::ForBrokenMarkers();
    // The EXIF colour space speaks of RGB pixels; greyscale and CMYK ones are shown as
    // stored.
    if (exifAdobeRgb && decoded == DecodedPixels::Rgb)
        return colours.ForAdobeRgb(decoded);
    return {};
}

void CmykRowToRgb32(unsigned char* row, JDIMENSION width, bool inverted)
{
    // Adobe's writers store CMYK inverted (0 is full ink); the decoder hands the values
    // over as stored. Each channel of the result is (1 - C)(1 - K).
    for (JDIMENSION x = 0; x < width; ++x) {
        unsigned char* p = row + 4 * x;
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        const auto mix = [k](unsigned v) { return static_cast<unsigned char>((v * k + 127) / 255); };
        const unsigned char r = mix(c), g = mix(m), b = mix(y);
        if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
        } else {
            p[0] = 0xFF, p[1] = r, p[2] = g, p[3] = b;
        }
    }
}

// Makes the shrinker and the band of rows it is fed from; false when memory is short.
// Outside the library, so its allocations may throw.
bool StartShrinker(JpegJob& job, QSize fit, std::size_t bandPixels) noexcept
{
    try {
        job.band->resize(bandPixels);
        job.shrinker->emplace(job.outWidth, job.outHeight, fit.width(), fit.height(), job.pixels.data,
            static_cast<qsizetype>(fit.width()) * 4);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Decodes job->file. On failure err->message says why; job->pixels may then hold a
// buffer to give back. Leaves cinfo ready for the next picture either way.
bool DecodeJpeg(jpeg_decompress_struct* cinfo, JpegErrorManager* err, JpegJob* job)
{
    err->readingRows = false;
    err->readingScans = false;
    err->sawEnd = false;
    err->message[0] = '\0';
    err->pub.num_warnings = 0;
    reinterpret_cast<ScanProgress*>(cinfo->progress)->componentsScanned = 0;
    if (setjmp(err->jump)) {
        jpeg_abort_decompress(cinfo);
        return false;
    }
    jpeg_stdio_src(cinfo, job->file);
    jpeg_save_markers(cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);  // ICC_PROFILE
    jpeg_read_header(cinfo, TRUE);
    NoteScanComponents(cinfo);

    job->storedWidth = static_cast<int>(cinfo->image_width);
    job->storedHeight = static_cast<int>(cinfo->image_height);
    if (static_cast<std::uint64_t>(cinfo->image_width) * cinfo->image_height > job->maxPixels) {
        std::snprintf(err->message, sizeof err->message, "JPEG picture too large (%u x %u pixels)",
            cinfo->image_width, cinfo->image_height);
        jpeg_abort_decompress(cinfo);
        return false;
    }
    job->orientation = 1;
    bool exifAdobeRgb = false;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next)
        if (m->marker == JPEG_APP0 + 1) {
            const int o = ExifOrientation(m->data, m->data_length);
            if (o != 1 || job->orientation == 1)
                job->orientation = o;
            exifAdobeRgb = exifAdobeRgb || ExifColourSpaceOf(m->data, m->data_length) == ExifColourSpace::AdobeRgb;
        }
    const bool swapped = OrientationSwapsSides(job->orientation);
    job->scaleEighths = DecodeScaleEighths(swapped ? job->storedHeight : job->storedWidth,
        swapped ? job->storedWidth : job->storedHeight, job->areaWidth, job->areaHeight);
    cinfo->scale_num = static_cast<unsigned>(job->scaleEighths);
    cinfo->scale_denom = 8;
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : kRgb32ColourSpace;
    const bool inverted = cinfo->saw_Adobe_marker;
    job->decoded = cmyk ? (inverted ? DecodedPixels::CmykInverted : DecodedPixels::Cmyk)
                   : cinfo->jpeg_color_space == JCS_GRAYSCALE ? DecodedPixels::Grey
                                                              : DecodedPixels::Rgb;
    job->colour = ChooseColour(cinfo, *job->colours, job->decoded, exifAdobeRgb);
    if (job->colour.outOfMemory) {
        std::snprintf(err->message, sizeof err->message, "Out of memory");
        jpeg_abort_decompress(cinfo);
        return false;
    }
    const ColourConversion* cmykProfile = cmyk && !job->colour.conversion.IsNone() ? &job->colour.conversion : nullptr;

    // A multi-scan picture is read whole here, before its first row.
    err->readingScans = jpeg_has_multiple_scans(cinfo);
    jpeg_start_decompress(cinfo);
    err->readingScans = false;
    if (err->sawEnd && !AllScansRead(cinfo)) {
        // Scans missing: what the decoder has is a blurred or discoloured picture.
        err->pub.msg_code = JWRN_JPEG_EOF;
        (*err->pub.format_message)(reinterpret_cast<j_common_ptr>(cinfo), err->message);
        jpeg_abort_decompress(cinfo);
        return false;
    }
    job->outWidth = static_cast<int>(cinfo->output_width);
    job->outHeight = static_cast<int>(cinfo->output_height);
    const std::size_t stride = static_cast<std::size_t>(cinfo->output_width) * 4;
    constexpr JDIMENSION kBandRows = 16;
    // The fit, when the rows are to be shrunk to it as they come: only upright, as the
    // turn is made on the whole picture.
    const QSize fit = job->fitFor != nullptr && job->orientation == 1
                          ? (*job->fitFor)(job->storedWidth, job->storedHeight)
                          : QSize();
    const bool streamed = !fit.isEmpty() && fit.width() <= job->outWidth && fit.height() <= job->outHeight
                          && fit != QSize(job->outWidth, job->outHeight);
    bool made = true;
    if (streamed) {
        job->pixels = job->pool->Acquire(static_cast<std::size_t>(fit.width()) * 4 * fit.height());
        made = job->pixels.data != nullptr && StartShrinker(*job, fit, kBandRows * stride / 4);
    } else {
        job->pixels = job->pool->Acquire(stride * cinfo->output_height);
        made = job->pixels.data != nullptr;
    }
    if (!made) {
        std::snprintf(err->message, sizeof err->message, "Out of memory");
        jpeg_abort_decompress(cinfo);
        return false;
    }
    err->readingRows = !jpeg_has_multiple_scans(cinfo);
    JSAMPROW rows[kBandRows];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION wanted = std::min<JDIMENSION>(kBandRows, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < wanted; ++i)
            rows[i] = streamed ? reinterpret_cast<JSAMPROW>(job->band->data()) + i * stride
                               : job->pixels.data + (first + i) * stride;
        const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, wanted);
        if (cmykProfile)
            for (JDIMENSION i = 0; i < got; ++i)
                cmykProfile->ConvertCmykRow(rows[i], static_cast<int>(cinfo->output_width));
        else if (cmyk)
            for (JDIMENSION i = 0; i < got; ++i)
                CmykRowToRgb32(rows[i], cinfo->output_width, inverted);
        if (streamed)
            for (JDIMENSION i = 0; i < got; ++i)
                (*job->shrinker)->Push(reinterpret_cast<const std::uint32_t*>(rows[i]));
    }
    if (streamed) {
        job->outWidth = fit.width();
        job->outHeight = fit.height();
    }
    // Every row is out; what follows the image data (normally just its end marker) is
    // not read.
    err->readingRows = false;
    jpeg_abort_decompress(cinfo);
    return true;
}

std::string ExtensionOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart)
        return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace

struct PictureLoader::Jpeg {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager err{};
    ScanProgress progress{};
    std::shared_ptr<PixelBufferPool> pool = std::make_shared<PixelBufferPool>();

    Jpeg()
    {
        cinfo.err = jpeg_std_error(&err.pub);
        err.pub.error_exit = JpegErrorExit;
        err.pub.emit_message = JpegEmitMessage;
        progress.pub.progress_monitor = JpegProgressMonitor;
        jpeg_create_decompress(&cinfo);
        cinfo.progress = &progress.pub;
        cinfo.mem->max_memory_to_use = kDecoderMemoryBytes;
    }
    ~Jpeg() { jpeg_destroy_decompress(&cinfo); }
};

PictureLoader::PictureLoader() : jpeg_(std::make_unique<Jpeg>()) {}
PictureLoader::~PictureLoader() = default;

void PictureLoader::ReleaseIdleBuffers() noexcept { jpeg_->pool->Trim(); }

LoadedPicture PictureLoader::LoadFitted(const std::string& path, QSize area, const FitFn& fitFor)
{
    const std::string ext = ExtensionOf(path);
    LoadedPicture picture = ext == "jpg" || ext == "jpeg" ? loadJpeg(path, area, &fitFor) : Load(path, area);
    FitAndConvert(picture, fitFor(picture.width, picture.height));
    return picture;
}

LoadedPicture PictureLoader::Load(const std::string& path, QSize area)
{
    const std::string ext = ExtensionOf(path);
    if (ext == "jpg" || ext == "jpeg")
        return loadJpeg(path, area, nullptr);
#ifdef LUMIVANE_HAVE_PNG
    if (ext == "png")
        return DecodePng(path, area, jpeg_->pool, colours_);
#endif
#ifdef LUMIVANE_HAVE_WEBP
    if (ext == "webp")
        return DecodeWebp(path, area, jpeg_->pool, colours_);
#endif
#ifdef LUMIVANE_HAVE_HEIF
    if (ext == "heic" || ext == "heif" || ext == "avif")
        return DecodeHeif(path, area, jpeg_->pool, colours_);
#endif
    throw PictureError("Unknown picture file extension (." + ext + ")");
}

LoadedPicture PictureLoader::loadJpeg(const std::string& path, QSize area, const FitFn* fitFor)
{
    const int fd = decode::OpenRegularFile(path);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        throw PictureError("Cannot open file \"" + path + "\". " + std::strerror(error));
    }
    // Large reads: the decoder asks for 4 KiB at a time.
    std::setvbuf(file, nullptr, _IOFBF, 64 * 1024);
    JpegJob job{};
    job.file = file;
    job.areaWidth = area.width();
    job.areaHeight = area.height();
    job.pool = jpeg_->pool.get();
    job.maxPixels = kMaxPixels;
    job.colours = &colours_;
    std::optional<RowShrinker> shrinker;
    std::vector<std::uint32_t> band;
    job.fitFor = fitFor;
    job.shrinker = &shrinker;
    job.band = &band;
    const bool ok = DecodeJpeg(&jpeg_->cinfo, &jpeg_->err, &job);
    std::fclose(file);
    if (!ok) {
        jpeg_->pool->Release(job.pixels);
        throw PictureError(jpeg_->err.message);
    }

    LoadedPicture picture;
    picture.scaleEighths = job.scaleEighths;
    picture.decoderWarnings = static_cast<int>(jpeg_->err.pub.num_warnings);
    picture.note = std::move(job.colour.note);
    if (job.decoded == DecodedPixels::Grey || job.decoded == DecodedPixels::Rgb)
        picture.toSrgb = job.colour.conversion;
    decode::FinishUpright(picture, jpeg_->pool, job.pixels, job.outWidth, job.outHeight, job.storedWidth,
        job.storedHeight, job.orientation);
    return picture;
}

void ConvertToSrgb(LoadedPicture& picture)
{
    if (picture.toSrgb.IsNone())
        return;
    picture.toSrgb.ConvertImage(picture.pixels);
    picture.toSrgb = ColourConversion();
}

void FitAndConvert(LoadedPicture& picture, QSize fit)
{
    const auto area = [](QSize s) { return static_cast<qint64>(s.width()) * s.height(); };
    if (fit.isEmpty() || area(fit) > area(picture.pixels.size()))
        ConvertToSrgb(picture);  // a picture shown larger than decoded: before it grows
    if (!fit.isEmpty())
        picture.pixels = ScaleForDisplay(std::move(picture.pixels), fit);
    ConvertToSrgb(picture);
}

QImage ScaleForDisplay(QImage pixels, QSize size)
{
    if (pixels.size() == size)
        return pixels;
    // A shrink of the only copy of a decoded picture is made over its own pixels: no
    // second buffer of that size while a picture is fitted.
    if (CanShrinkByArea(pixels, size))
        return ShrinkByArea(std::move(pixels), size);
    // Qt's smooth scale interpolates when growing, spread over its thread pool.
    return pixels.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace lumivane
