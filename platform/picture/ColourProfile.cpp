#include "ColourProfile.h"

#include <lcms2.h>
#include <lcms2_plugin.h>  // the MD5 of profile bytes

#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumivane {

// --- Conversions ------------------------------------------------------------------------

class ColourTransform {
public:
    virtual ~ColourTransform() = default;
    virtual void ConvertRgb32(QRgb* pixels, std::size_t count) const = 0;
    virtual void ConvertCmyk(unsigned char* pixels, std::size_t count) const = 0;
    virtual bool OnTables() const = 0;
};

bool ColourConversion::RunsOnTables() const { return transform_ && transform_->OnTables(); }

void ColourConversion::ConvertImage(QImage& image) const
{
    if (!transform_ || image.format() != QImage::Format_RGB32)
        return;
    uchar* const bits = image.bits();  // detached here, once, before rows are shared out
    const qsizetype stride = image.bytesPerLine();
    const auto convertRows = [&, width = static_cast<std::size_t>(image.width())](int first, int end) {
        for (int y = first; y < end; ++y)
            transform_->ConvertRgb32(reinterpret_cast<QRgb*>(bits + stride * y), width);
    };
    // A picture of screen size is shared out in bands over Qt's thread pool, as Qt's own
    // smooth scaling does, where it has threads free; the rest is converted here.
    constexpr qsizetype kPixelsPerBand = 256 * 1024;
    const int height = image.height();
    QThreadPool* pool = QThreadPool::globalInstance();  // none once the program is ending
    const int bands = pool == nullptr ? 1 : static_cast<int>(std::clamp<qsizetype>(
        qsizetype(image.width()) * height / kPixelsPerBand, 1, std::max(1, pool->maxThreadCount())));
    if (bands == 1) {
        convertRows(0, height);
        return;
    }
    std::atomic<int> running{0};
    std::mutex mutex;
    std::condition_variable ended;
    for (int band = 1; band < bands; ++band) {
        const int first = height * band / bands, end = height * (band + 1) / bands;
        running.fetch_add(1);
        const bool started = pool->tryStart([&, first, end] {
            convertRows(first, end);
            const std::lock_guard lock(mutex);
            running.fetch_sub(1);
            ended.notify_all();
        });
        if (!started) {
            running.fetch_sub(1);
            convertRows(first, end);
        }
    }
    convertRows(0, height / bands);
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return running.load() == 0; });
}

void ColourConversion::ConvertCmykRow(unsigned char* row, int width) const
{
    if (transform_)
        transform_->ConvertCmyk(row, static_cast<std::size_t>(width));
}

namespace {

// Linear light in the tables: 0 to 1 as 0 to 2^14, as lcms2's own 8-bit matrix-shaper
// path holds it. One step is a fifth of an 8-bit level even where sRGB's encoding is
// steepest.
constexpr int kLinearOne = 1 << 14;
using EncodeTable = std::array<std::uint8_t, kLinearOne + 1>;

// A matrix/TRC profile to sRGB: per input channel and code, what it adds to each output
// channel in linear light (its curve and its column of the matrix together), then sRGB's
// encoding by table. Three loads and adds and three lookups per pixel; the adds and the
// clamp in vector lanes where the machine has SSE2 (every x86-64), which halves the time.
class TableTransform final : public ColourTransform {
public:
    struct alignas(16) Term {
        std::int32_t toChannel[4];
    };
    std::array<std::array<Term, 256>, 3> terms{};  // [red, green, blue][code]
    std::shared_ptr<const EncodeTable> encode;

    void ConvertRgb32(QRgb* pixels, std::size_t count) const override
    {
        const EncodeTable& e = *encode;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Two pixels at a time: their sums side by side, clamped as 16-bit lanes.
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(kLinearOne);
        for (; i + 2 <= count; i += 2) {
            const __m128i first = sum(pixels[i]), second = sum(pixels[i + 1]);
            const __m128i lanes = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(first, second), zero), one);
            pixels[i] = qRgb(e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 0))],
                e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 1))], e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 2))]);
            pixels[i + 1] = qRgb(e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 4))],
                e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 5))], e[static_cast<std::size_t>(_mm_extract_epi16(lanes, 6))]);
        }
#endif
        for (; i < count; ++i) {
            const QRgb p = pixels[i];
            const Term& r = terms[0][static_cast<std::size_t>(qRed(p))];
            const Term& g = terms[1][static_cast<std::size_t>(qGreen(p))];
            const Term& b = terms[2][static_cast<std::size_t>(qBlue(p))];
            int out[3];
            for (int c = 0; c < 3; ++c)
                out[c] = std::clamp(r.toChannel[c] + g.toChannel[c] + b.toChannel[c], 0, kLinearOne);
            pixels[i] = qRgb(e[static_cast<std::size_t>(out[0])], e[static_cast<std::size_t>(out[1])],
                e[static_cast<std::size_t>(out[2])]);
        }
    }
    void ConvertCmyk(unsigned char*, std::size_t) const override {}
    bool OnTables() const override { return true; }

private:
#if defined(__SSE2__)
    __m128i sum(QRgb p) const
    {
        const auto term = [](const Term& t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t.toChannel)); };
        return _mm_add_epi32(_mm_add_epi32(term(terms[0][static_cast<std::size_t>(qRed(p))]),
                                 term(terms[1][static_cast<std::size_t>(qGreen(p))])),
            term(terms[2][static_cast<std::size_t>(qBlue(p))]));
    }
#endif
};

struct ContextDeleter {
    void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileDeleter {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDeleter {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using ProfileHandle = std::unique_ptr<void, ProfileDeleter>;
using TransformHandle = std::unique_ptr<void, TransformDeleter>;

// lcms2's context, shared by the transforms made in it: they may outlive the cache.
struct LcmsContext {
    std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter> id;
    std::string lastError;  // what lcms2 last complained of, on the cache's thread
};

extern "C" void KeepLcmsError(cmsContext id, cmsUInt32Number, const char* text)
{
    auto* context = static_cast<LcmsContext*>(cmsGetContextUserData(id));
    try {
        context->lastError = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        context->lastError.clear();  // no reason, the note says what failed all the same
    }
}

// Converts by lcms2 itself, in chunks through plain buffers of its formats.
class LcmsTransform final : public ColourTransform {
public:
    LcmsTransform(std::shared_ptr<LcmsContext> context, TransformHandle transform, DecodedPixels pixels)
        : context_(std::move(context)), transform_(std::move(transform)), pixels_(pixels)
    {
    }

    void ConvertRgb32(QRgb* pixels, std::size_t count) const override
    {
        std::uint8_t in[kChunk * 3], out[kChunk * 3];
        const bool grey = pixels_ == DecodedPixels::Grey;
        for (std::size_t start = 0; start < count; start += kChunk) {
            const std::size_t n = std::min(kChunk, count - start);
            QRgb* p = pixels + start;
            for (std::size_t i = 0; i < n; ++i) {
                if (grey) {
                    in[i] = static_cast<std::uint8_t>(qGreen(p[i]));
                } else {
                    in[3 * i] = static_cast<std::uint8_t>(qRed(p[i]));
                    in[3 * i + 1] = static_cast<std::uint8_t>(qGreen(p[i]));
                    in[3 * i + 2] = static_cast<std::uint8_t>(qBlue(p[i]));
                }
            }
            cmsDoTransform(transform_.get(), in, out, static_cast<cmsUInt32Number>(n));
            for (std::size_t i = 0; i < n; ++i)
                p[i] = qRgb(out[3 * i], out[3 * i + 1], out[3 * i + 2]);
        }
    }

    void ConvertCmyk(unsigned char* pixels, std::size_t count) const override
    {
        std::uint8_t out[kChunk * 3];
        for (std::size_t start = 0; start < count; start += kChunk) {
            const std::size_t n = std::min(kChunk, count - start);
            unsigned char* p = pixels + 4 * start;
            cmsDoTransform(transform_.get(), p, out, static_cast<cmsUInt32Number>(n));
            for (std::size_t i = 0; i < n; ++i) {
                const QRgb rgb = qRgb(out[3 * i], out[3 * i + 1], out[3 * i + 2]);
                std::memcpy(p + 4 * i, &rgb, sizeof rgb);
            }
        }
    }

    bool OnTables() const override { return false; }

private:
    static constexpr std::size_t kChunk = 256;
    std::shared_ptr<LcmsContext> context_;
    TransformHandle transform_;
    DecodedPixels pixels_;
};

// --- Reading profiles -------------------------------------------------------------------

using Matrix = std::array<double, 9>;  // row-major

Matrix Inverse(const Matrix& a)
{
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    return {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
        (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
        (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

Matrix Product(const Matrix& a, const Matrix& b)
{
    Matrix m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int j = 0; j < 3; ++j)
                m[r * 3 + c] += a[r * 3 + j] * b[j * 3 + c];
    return m;
}

// The colorants of an RGB matrix/TRC profile as the columns of its matrix to PCS XYZ.
std::optional<Matrix> Colorants(cmsHPROFILE profile)
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    Matrix m{};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        if (xyz == nullptr)
            return std::nullopt;
        m[c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return m;
}

// Whether lcms2 would take the profile's matrix and curves for the intent, not tables.
bool UsesMatrixAndCurves(cmsHPROFILE profile)
{
    for (const cmsTagSignature table : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigDToB0Tag,
             cmsSigDToB1Tag, cmsSigDToB2Tag})
        if (cmsIsTag(profile, table))
            return false;
    return cmsIsMatrixShaper(profile);
}

double SrgbEncode(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

// The colour space as a number: a profile's header may hold any four bytes there, also
// none of the enumeration's.
const char* SpaceName(cmsUInt32Number space)
{
    switch (space) {
    case cmsSigGrayData: return "greyscale";
    case cmsSigRgbData: return "RGB";
    case cmsSigCmykData: return "CMYK";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    case cmsSigYCbCrData: return "YCbCr";
    default: return "another colour space's";
    }
}

cmsColorSpaceSignature SpaceOf(DecodedPixels pixels)
{
    switch (pixels) {
    case DecodedPixels::Grey: return cmsSigGrayData;
    case DecodedPixels::Rgb: return cmsSigRgbData;
    default: return cmsSigCmykData;
    }
}

cmsUInt32Number LcmsInputFormat(DecodedPixels pixels)
{
    switch (pixels) {
    case DecodedPixels::Grey: return TYPE_GRAY_8;
    case DecodedPixels::Rgb: return TYPE_RGB_8;
    case DecodedPixels::Cmyk: return TYPE_CMYK_8;
    default: return TYPE_CMYK_8_REV;
    }
}

} // namespace

// --- The cache --------------------------------------------------------------------------

struct ColourProfiles::State {
    struct Kept {
        cmsProfileID digest;
        DecodedPixels pixels;
        ColourChoice choice;
    };

    std::shared_ptr<LcmsContext> context;
    ProfileHandle srgb;                // the output, made at the first profile
    Matrix srgbToXyz{}, xyzToSrgb{};
    std::vector<double> srgbCurveCodes;  // sRGB's curve, not assumed: lcms2's, at 256 codes
    std::shared_ptr<const EncodeTable> encode;
    std::vector<unsigned char> adobeRgb;  // the profile bytes, made at the first use
    std::vector<Kept> kept;               // most recently used first
    std::uint64_t transformsBuilt = 0;

    void start();
    ColourChoice choose(const unsigned char* icc, std::size_t bytes, DecodedPixels pixels);
    std::string lcmsReason(const char* fallback) const
    {
        return context->lastError.empty() ? std::string(fallback) : fallback + (" (" + context->lastError + ")");
    }
    // The largest change in 8-bit levels that converting through matrix m (to sRGB's
    // linear light) and these curves (three, or one for grey) makes to any colour,
    // before rounding.
    double skipCostLevels(const Matrix& m, const std::vector<const cmsToneCurve*>& curves) const;
    std::shared_ptr<const TableTransform> tables(const Matrix& m, const std::vector<const cmsToneCurve*>& curves) const;
    bool agrees(const TableTransform& tables, cmsHTRANSFORM lcms, DecodedPixels pixels) const;
};

void ColourProfiles::State::start()
{
    if (srgb)
        return;
    srgb.reset(cmsCreate_sRGBProfileTHR(context->id.get()));
    if (!srgb)
        throw std::bad_alloc();
    const std::optional<Matrix> colorants = Colorants(srgb.get());
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigRedTRCTag));
    if (!colorants || curve == nullptr)
        throw std::bad_alloc();  // lcms2's own profile unreadable: only for want of memory
    srgbToXyz = *colorants;
    xyzToSrgb = Inverse(srgbToXyz);
    cmsToneCurve* reversed = cmsReverseToneCurve(curve);
    if (reversed == nullptr)
        throw std::bad_alloc();
    auto table = std::make_shared<EncodeTable>();
    for (int i = 0; i <= kLinearOne; ++i) {
        const double v = cmsEvalToneCurveFloat(reversed, static_cast<cmsFloat32Number>(i) / kLinearOne);
        (*table)[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    }
    cmsFreeToneCurve(reversed);
    encode = std::move(table);
}

double ColourProfiles::State::skipCostLevels(const Matrix& m, const std::vector<const cmsToneCurve*>& curves) const
{
    // The linear light of each input over its 256 codes, and its least and most.
    std::array<std::array<double, 256>, 3> linear{};
    std::array<double, 3> least{}, most{};
    for (std::size_t c = 0; c < curves.size(); ++c) {
        least[c] = 1, most[c] = 0;
        for (int v = 0; v < 256; ++v) {
            const double l = std::clamp(
                static_cast<double>(cmsEvalToneCurveFloat(curves[c], static_cast<cmsFloat32Number>(v / 255.0))), 0.0, 1.0);
            linear[c][static_cast<std::size_t>(v)] = l;
            least[c] = std::min(least[c], l);
            most[c] = std::max(most[c], l);
        }
    }
    // Output channel r of a pixel whose own channel has code v is exactly v without the
    // conversion. With it, the other inputs add their share, which is affine in each of
    // them: it is most and least with each at an end of its range, and sRGB's encoding
    // keeps that order, so the ends give the largest change.
    const bool grey = curves.size() == 1;
    double worst = 0;
    for (std::size_t r = 0; r < 3; ++r) {
        const std::size_t own = grey ? 0 : r;
        for (int v = 0; v < 256; ++v) {
            for (unsigned ends = 0; ends < 4; ++ends) {
                double x = m[r * 3 + own] * linear[own][static_cast<std::size_t>(v)];
                unsigned bit = 0;
                for (std::size_t c = 0; c < curves.size(); ++c)
                    if (c != own)
                        x += m[r * 3 + c] * ((ends >> bit++) & 1 ? most[c] : least[c]);
                worst = std::max(worst, std::abs(SrgbEncode(std::clamp(x, 0.0, 1.0)) * 255 - v));
            }
        }
    }
    return worst;
}

std::shared_ptr<const TableTransform> ColourProfiles::State::tables(
    const Matrix& m, const std::vector<const cmsToneCurve*>& curves) const
{
    for (const double v : m)
        if (!std::isfinite(v) || std::abs(v) > 64)
            return nullptr;  // nothing a real profile holds; lcms2 converts it
    auto t = std::make_shared<TableTransform>();
    for (std::size_t c = 0; c < curves.size(); ++c)
        for (int v = 0; v < 256; ++v) {
            const double linear = std::clamp(
                static_cast<double>(cmsEvalToneCurveFloat(curves[c], static_cast<cmsFloat32Number>(v / 255.0))), 0.0, 1.0);
            for (int r = 0; r < 3; ++r)
                t->terms[c][static_cast<std::size_t>(v)].toChannel[r] =
                    static_cast<std::int32_t>(std::lround(m[static_cast<std::size_t>(r * 3) + c] * linear * kLinearOne));
        }
    t->encode = encode;
    return t;
}

bool ColourProfiles::State::agrees(const TableTransform& tables, cmsHTRANSFORM lcms, DecodedPixels pixels) const
{
    // Greys for a greyscale profile; a 17-step grid of the RGB cube otherwise.
    std::vector<std::uint8_t> in;
    std::vector<QRgb> ours;
    if (pixels == DecodedPixels::Grey) {
        for (int v = 0; v < 256; ++v) {
            in.push_back(static_cast<std::uint8_t>(v));
            ours.push_back(qRgb(v, v, v));
        }
    } else {
        for (int r = 0; r <= 256; r += 16)
            for (int g = 0; g <= 256; g += 16)
                for (int b = 0; b <= 256; b += 16) {
                    const int cr = std::min(r, 255), cg = std::min(g, 255), cb = std::min(b, 255);
                    in.insert(in.end(), {static_cast<std::uint8_t>(cr), static_cast<std::uint8_t>(cg),
                                            static_cast<std::uint8_t>(cb)});
                    ours.push_back(qRgb(cr, cg, cb));
                }
    }
    std::vector<std::uint8_t> theirs(ours.size() * 3);
    cmsDoTransform(lcms, in.data(), theirs.data(), static_cast<cmsUInt32Number>(ours.size()));
    tables.ConvertRgb32(ours.data(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        if (std::abs(qRed(ours[i]) - theirs[3 * i]) > 1 || std::abs(qGreen(ours[i]) - theirs[3 * i + 1]) > 1 ||
            std::abs(qBlue(ours[i]) - theirs[3 * i + 2]) > 1)
            return false;
    return true;
}

ColourChoice ColourProfiles::State::choose(const unsigned char* icc, std::size_t bytes, DecodedPixels pixels)
{
    const auto notUsed = [](const std::string& why) { return ColourChoice{{}, kNotUsed + why}; };
    context->lastError.clear();
    const ProfileHandle profile(
        cmsOpenProfileFromMemTHR(context->id.get(), icc, static_cast<cmsUInt32Number>(bytes)));
    if (!profile)
        return notUsed(lcmsReason("lcms2 cannot read it"));
    switch (cmsGetDeviceClass(profile.get())) {
    case cmsSigLinkClass: return notUsed("it is a device link, which describes no picture");
    case cmsSigAbstractClass: return notUsed("it is an abstract profile, which describes no picture");
    case cmsSigNamedColorClass: return notUsed("it is a named colour profile, which describes no picture");
    default: break;
    }
    const cmsUInt32Number space = cmsGetColorSpace(profile.get());
    if (space != static_cast<cmsUInt32Number>(SpaceOf(pixels)))
        return notUsed(std::string("it is for ") + SpaceName(space) + " pixels, the picture's are " +
                       SpaceName(SpaceOf(pixels)));
    start();

    // A matrix/TRC profile: its matrix to sRGB's linear light and its curves.
    std::optional<Matrix> toSrgb;
    std::vector<const cmsToneCurve*> curves;
    if (pixels != DecodedPixels::Cmyk && pixels != DecodedPixels::CmykInverted && UsesMatrixAndCurves(profile.get())) {
        if (pixels == DecodedPixels::Rgb) {
            const std::optional<Matrix> colorants = Colorants(profile.get());
            for (const cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
                curves.push_back(static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), tag)));
            if (colorants)
                toSrgb = Product(xyzToSrgb, *colorants);
        } else {
            // Grey Y stands for Y times the PCS white; the red channel carries it in (all
            // three are equal), each output channel takes its share.
            curves.push_back(static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), cmsSigGrayTRCTag)));
            const cmsCIEXYZ* white = cmsD50_XYZ();
            toSrgb = Matrix{};
            for (int r = 0; r < 3; ++r)
                (*toSrgb)[static_cast<std::size_t>(r * 3)] = xyzToSrgb[static_cast<std::size_t>(r * 3)] * white->X +
                                                             xyzToSrgb[static_cast<std::size_t>(r * 3 + 1)] * white->Y +
                                                             xyzToSrgb[static_cast<std::size_t>(r * 3 + 2)] * white->Z;
        }
        if (std::find(curves.begin(), curves.end(), nullptr) != curves.end())
            toSrgb.reset();  // a curve lcms2 cannot read: its transform below says why
        if (toSrgb && skipCostLevels(*toSrgb, curves) < kSrgbLevels)
            return {};  // sRGB already
    }

    context->lastError.clear();
    TransformHandle lcms(cmsCreateTransformTHR(context->id.get(), profile.get(), LcmsInputFormat(pixels), srgb.get(),
        TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE));
    if (!lcms)
        return notUsed(lcmsReason("lcms2 cannot convert from it"));
    ++transformsBuilt;
    if (toSrgb) {
        const std::shared_ptr<const TableTransform> t = tables(*toSrgb, curves);
        if (t && agrees(*t, lcms.get(), pixels))
            return {ColourConversion(t), {}};
    }
    return {ColourConversion(std::make_shared<LcmsTransform>(context, std::move(lcms), pixels)), {}};
}

ColourProfiles::ColourProfiles() : state_(std::make_unique<State>())
{
    state_->context = std::make_shared<LcmsContext>();
    state_->context->id.reset(cmsCreateContext(nullptr, state_->context.get()));
    if (state_->context->id)
        cmsSetLogErrorHandlerTHR(state_->context->id.get(), KeepLcmsError);
}

ColourProfiles::~ColourProfiles() = default;

ColourChoice ColourProfiles::ForEmbedded(const unsigned char* icc, std::size_t bytes, DecodedPixels pixels) noexcept
{
    State& s = *state_;
    try {
        if (!s.context->id)
            throw std::bad_alloc();
        cmsProfileID digest{};
        cmsHANDLE md5 = cmsMD5alloc(s.context->id.get());
        if (md5 == nullptr)
            throw std::bad_alloc();
        cmsMD5add(md5, icc, static_cast<cmsUInt32Number>(bytes));
        cmsMD5finish(&digest, md5);
        const auto same = [&](const State::Kept& k) {
            return k.pixels == pixels && std::memcmp(k.digest.ID8, digest.ID8, sizeof digest.ID8) == 0;
        };
        const auto found = std::find_if(s.kept.begin(), s.kept.end(), same);
        if (found != s.kept.end()) {
            std::rotate(s.kept.begin(), found, found + 1);
            return s.kept.front().choice;
        }
        ColourChoice choice = s.choose(icc, bytes, pixels);
        if (s.kept.size() >= kCachedProfiles)
            s.kept.pop_back();
        s.kept.insert(s.kept.begin(), State::Kept{digest, pixels, choice});
        return choice;
    } catch (const std::bad_alloc&) {
        ColourChoice failed;
        failed.outOfMemory = true;
        return failed;
    }
}

ColourChoice ColourProfiles::ForAdobeRgb(DecodedPixels pixels) noexcept
{
    State& s = *state_;
    if (s.adobeRgb.empty() && s.context->id) {
        // Adobe RGB (1998): its primaries and D65 white point by their chromaticities, and
        // a pure power curve of 563/256 (2.2 as Adobe's published document rounds it).
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(s.context->id.get(), 563.0 / 256.0);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        const ProfileHandle profile(
            gamma != nullptr ? cmsCreateRGBProfileTHR(s.context->id.get(), &white, &primaries, curves) : nullptr);
        if (gamma != nullptr)
            cmsFreeToneCurve(gamma);
        cmsUInt32Number size = 0;
        if (profile && cmsSaveProfileToMem(profile.get(), nullptr, &size)) {
            try {
                s.adobeRgb.resize(size);
            } catch (const std::bad_alloc&) {
                ColourChoice failed;
                failed.outOfMemory = true;
                return failed;
            }
            if (!cmsSaveProfileToMem(profile.get(), s.adobeRgb.data(), &size))
                s.adobeRgb.clear();
        }
    }
    if (s.adobeRgb.empty()) {
        ColourChoice failed;
        failed.outOfMemory = true;  // lcms2 fails to make a profile only for want of memory
        return failed;
    }
    return ForEmbedded(s.adobeRgb.data(), s.adobeRgb.size(), pixels);
}

ColourChoice ColourProfiles::ForBrokenMarkers() noexcept
{
    ColourChoice choice;
    try {
        choice.note = std::string(kNotUsed) + "its ICC_PROFILE markers do not make up one whole profile";
    } catch (const std::bad_alloc&) {
        choice.outOfMemory = true;
    }
    return choice;
}

std::uint64_t ColourProfiles::TransformsBuilt() const { return state_->transformsBuilt; }
std::size_t ColourProfiles::Kept() const { return state_->kept.size(); }

} // namespace lumivane
