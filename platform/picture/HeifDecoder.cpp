/*
 * Decodes the primary image of a HEIF or AVIF file into 32-bit RGB rows and works out the colour
 * conversion they need. DecodeHeif reads the file into memory, checks the size its header claims,
 * picks the colour through ColourOf, lets libheif decode, and feeds the rows to a reducer that
 * writes into a pooled buffer. ColourOf passes on an ICC profile as it is, or has ProfileOf build
 * one from an nclx description. The public functions start with InitOnce, as libheif must register
 * its decoders before it is asked for one.
 */
#include "HeifDecoder.h"

#include "DecodeSupport.h"
#include "Errors.h"

#include <QtEndian>

#include <lcms2.h>
#include <libheif/heif.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace lumivane {

namespace {

void InitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// Turns a failed libheif result into a PictureError. The text is copied into the exception before
// unwinding starts, so it stays valid when the context that may own it is freed.
void Check(const heif_error& error)
{
    if (error.code != heif_error_Ok)
        throw PictureError(std::string("HEIF: ") + (error.message ? error.message : "unknown error"));
}

// This and the next three structs own one libheif object each, so a throw releases it. The
// allocation here may give null, which DecodeHeif checks for.
struct Context {
    heif_context* ctx = heif_context_alloc();
    ~Context() { heif_context_free(ctx); }
};
struct Handle {
    heif_image_handle* handle = nullptr;
    ~Handle() { heif_image_handle_release(handle); }
};
struct Image {
    heif_image* image = nullptr;
    ~Image() { heif_image_release(image); }
};
struct Nclx {
    heif_color_profile_nclx* nclx = nullptr;
    ~Nclx() { heif_nclx_color_profile_free(nclx); }
};

// An ICC profile of the nclx description's primaries, white and tone curve, or none for
// sRGB; empty with a note when it cannot be shown converted.
struct NclxProfile {
    std::vector<unsigned char> icc;
    std::string note;
};

NclxProfile ProfileOf(const heif_color_profile_nclx& nclx)
{
    const auto p = nclx.color_primaries;
    const bool srgbPrimaries = p == heif_color_primaries_ITU_R_BT_709_5 || p == heif_color_primaries_unspecified;
    const auto t = nclx.transfer_characteristics;
    // Tone curves as lcms2's parametric type 4: Y = (aX + b)^g above d, cX below.
    double curve[5];
    switch (t) {
    case heif_transfer_characteristic_unspecified:
    // An unspecified curve counts as sRGB's: with sRGB primaries nothing needs converting, while
    // Display P3 primaries go on to a profile with the curve below.
    case heif_transfer_characteristic_IEC_61966_2_1:
        if (srgbPrimaries)
            return {};
        curve[0] = 2.4, curve[1] = 1 / 1.055, curve[2] = 0.055 / 1.055, curve[3] = 1 / 12.92, curve[4] = 0.04045;
        break;
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        // The order is g, a, b, c, d. The two branches meet at d: 0.081 / 4.5 = 0.018, and ((0.081
        // + 0.099) / 1.099)^(1 / 0.45) is about 0.018 too.
        curve[0] = 1 / 0.45, curve[1] = 1 / 1.099, curve[2] = 0.099 / 1.099, curve[3] = 1 / 4.5, curve[4] = 0.081;
        break;
    case heif_transfer_characteristic_linear:
        curve[0] = 1, curve[1] = 1, curve[2] = 0, curve[3] = 1, curve[4] = 0;
        break;
    default:
        // PQ, transfer 16, lands here, for example. The note makes ColourOf return no conversion.
        return {{}, std::string(ColourProfiles::kNotUsed) + "HDR or unknown tone curve (nclx transfer " +
                        std::to_string(static_cast<int>(t)) + ")"};
    }
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
        {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0}, {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
    if (tone == nullptr)
        return {};
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copies of the curve, so the one curve passed three times is freed
    // once, whether or not the profile was made.
    cmsFreeToneCurve(tone);
    NclxProfile out;
    cmsUInt32Number bytes = 0;
    // The first call, without a buffer, only reports the size; the second fills the vector. A
    // failure leaves icc empty, which ColourOf treats as no conversion.
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &bytes) && bytes > 0) {
        out.icc.resize(bytes);
        if (!cmsSaveProfileToMem(profile, out.icc.data(), &bytes))
            out.icc.clear();
    }
    if (profile != nullptr)
        cmsCloseProfile(profile);
    return out;
}

ColourChoice ColourOf(const heif_image_handle* handle, ColourProfiles& colours)
{
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
        std::vector<unsigned char> icc(heif_image_handle_get_raw_color_profile_size(handle));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
            return colours.ForEmbedded(icc.data(), icc.size(), DecodedPixels::Rgb);
        // An ICC profile that is empty or cannot be read ends the search: no nclx description is
        // tried in its place.
        return {};
    }
    if (type != heif_color_profile_type_nclx)
        return {};
    Nclx nclx;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx.nclx).code != heif_error_Ok || nclx.nclx == nullptr)
        return {};
    NclxProfile made = ProfileOf(*nclx.nclx);
    if (!made.note.empty())
        return {{}, made.note, false};
    if (made.icc.empty())
        return {};
    return colours.ForEmbedded(made.icc.data(), made.icc.size(), DecodedPixels::Rgb);
}

} // namespace

bool HeifDecodesHevc()
{
    InitOnce();
    return heif_have_decoder_for_format(heif_compression_HEVC) != 0;
}

bool HeifDecodesAv1()
{
    InitOnce();
    return heif_have_decoder_for_format(heif_compression_AV1) != 0;
}

LoadedPicture DecodeHeif(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours)
{
    InitOnce();
    // The context parses these bytes in place, so the vector must outlive it: declared first, it
    // is destroyed after the image, the handle and the context.
    const std::vector<unsigned char> bytes = decode::ReadWholeFile(decode::OpenRegularFile(path), path, kMaxHeifFileBytes);
    Context context;
    if (context.ctx == nullptr)
        throw PictureError("Out of memory");
    Check(heif_context_read_from_memory_without_copy(context.ctx, bytes.data(), bytes.size(), nullptr));
    Handle primary;
    Check(heif_context_get_primary_image_handle(context.ctx, &primary.handle));
    // Upright size, as libheif gives the picture.
    const int width = heif_image_handle_get_width(primary.handle);
    const int height = heif_image_handle_get_height(primary.handle);
    // Negative sides become 0 before the cast, which would otherwise turn them into huge unsigned
    // values.
    const std::uint64_t pixels = std::uint64_t(std::max(width, 0)) * std::uint64_t(std::max(height, 0));
    if (width <= 0 || height <= 0 || pixels > PictureLoader::kMaxPixels || pixels * 4 > PictureLoader::kDecoderMemoryBytes)
        throw PictureError("HEIF picture too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)");
    // A grid's picture is made at the size the grid's own data gives, which libheif
    // does not hold to the item's size checked above (a small file claimed 17784 x 26982
    // and took 2.8 GB). libheif's limit is one length for every side of every image it
    // makes, coded tiles too (rounded up to whole coding blocks, and as large as 1024 for
    // a small picture): no side may outgrow the larger side checked by more than that.
    heif_context_set_maximum_image_size_limit(context.ctx, std::max(width, height) + 1024);
    ColourChoice colour = ColourOf(primary.handle, colours);
    if (colour.outOfMemory)
        throw PictureError("Out of memory");

    const bool alpha = heif_image_handle_has_alpha_channel(primary.handle) != 0;
    heif_decoding_options* options = heif_decoding_options_alloc();
    // The row loop below reads one byte per channel, so deeper samples must come down to 8 bits
    // here.
    options->convert_hdr_to_8bit = 1;
    options->ignore_transformations = 0;
    Image decoded;
    // The result is checked only after the options are freed, since Check may throw past that
    // call.
    const heif_error error = heif_decode_image(primary.handle, &decoded.image, heif_colorspace_RGB,
        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
    heif_decoding_options_free(options);
    Check(error);
    const int w = heif_image_get_width(decoded.image, heif_channel_interleaved);
    const int h = heif_image_get_height(decoded.image, heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(decoded.image, heif_channel_interleaved, &stride);
    // The decoded sides may differ from the header's, but not exceed the pixel count the budgets
    // were checked for: after a claim of 4000 x 3000, 3000 x 4000 passes and 4000 x 4000 does not.
    if (plane == nullptr || w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > pixels)
        throw PictureError("HEIF: no picture decoded");

    const int factor = decode::ReductionFor(w, h, 1, area);
    // Made without an output only to learn the reduced size, which the buffer needs before the
    // real reducer can write to it.
    decode::RowReducer probe(w, h, factor, nullptr);
    PixelBufferPool::Buffer out = pool->Acquire(std::size_t(probe.OutWidth()) * probe.OutHeight() * 4);
    if (out.data == nullptr)
        throw PictureError("Out of memory");
    decode::RowReducer reducer(w, h, factor, reinterpret_cast<std::uint32_t*>(out.data));
    std::vector<std::uint32_t> row(static_cast<std::size_t>(w));
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = plane + static_cast<std::ptrdiff_t>(y) * stride;
        // Packed by value as 0xAARRGGBB: opaque red 0x12, green 0x34, blue 0x56 gives 0xFF123456
        // in either byte order.
        for (int x = 0; x < w; ++x, in += channels)
            row[static_cast<std::size_t>(x)] = std::uint32_t(alpha ? in[3] : 0xFF) << 24 | std::uint32_t(in[0]) << 16 |
                                               std::uint32_t(in[1]) << 8 | in[2];
        if (alpha)
            decode::OverBackdrop(row.data(), row.size());
        reducer.AddRow(row.data());
    }

    LoadedPicture picture;
    picture.note = std::move(colour.note);
    // Only recorded here; ConvertToSrgb applies it to the pixels later.
    picture.toSrgb = colour.conversion;
    // The whole picture's size is that of the image decoded (upright, as libheif turns
    // it): a header may claim another, within the budget checked above.
    decode::FinishUpright(picture, pool, out, reducer.OutWidth(), reducer.OutHeight(), w, h, 1);
    return picture;
}

} // namespace lumivane
