/*
 * Makes ICC profiles with lcms2 and returns them as the bytes of a profile file, so that tests
 * need no stored samples for them. Profiles described by primaries and curves go through
 * RgbProfile or lcms2's own constructors; those described by a sampled grid go through
 * TableProfile, which asks a callback for the Lab colour at each grid point. Both ways end in
 * Save, which also closes the profile. LcmsToSrgb goes the other way and converts pixels from a
 * given profile to sRGB through lcms2.
 */
#include "IccFixtures.h"

#include <lcms2.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace lumivane::test {

namespace {

// Lets unique_ptr own a profile handle, which in lcms2 is a plain void pointer; a null handle is
// never passed to the closer.
struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Takes over the profile and closes it on every path, also when saving throws, so callers must not
// close it afterwards. The first save call, without a buffer, only asks for the size; the second
// fills the string.
std::string Save(cmsHPROFILE profile)
{
    if (profile == nullptr)
        throw std::runtime_error("lcms2 made no profile");
    const Profile owned(profile);
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size))
        throw std::runtime_error("lcms2 cannot save the profile");
    std::string bytes(size, '\0');
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        throw std::runtime_error("lcms2 cannot save the profile");
    return bytes;
}

constexpr cmsCIExyY kD65{0.3127, 0.3290, 1.0};

cmsToneCurve* SrgbCurve()
{
    // In the order of lcms2's type 4 curve: the exponent, the scale and offset of the power part,
    // the slope of the straight part, and the input where the two meet. An input of 0.04045 gives
    // about 0.00313.
    const cmsFloat64Number params[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// Takes over the curve. All three channels point to the same one, so it is freed once, after the
// profile has made its own copies.
std::string RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&kD65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Save(p);
}

constexpr cmsCIExyYTRIPLE kP3{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
constexpr cmsCIExyYTRIPLE kSrgb{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

// The same curve as SrgbCurve, as evenly spaced 16-bit samples. It needs at least two entries,
// because the step is 1 / (entries - 1). With 1024 entries, entry 1 is 65535 / 1023 / 12.92, about
// 4.96, stored as 5, and the last entry is 65535. The caller frees the result.
cmsToneCurve* TabulatedSrgbCurve(int entries)
{
    std::vector<cmsUInt16Number> table(static_cast<std::size_t>(entries));
    for (int i = 0; i < entries; ++i) {
        const double v = static_cast<double>(i) / (entries - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[static_cast<std::size_t>(i)] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
    }
    return cmsBuildTabulatedToneCurve16(nullptr, static_cast<cmsUInt32Number>(entries), table.data());
}

// A profile of class and colour space whose AToB0 is a table of inputs channels sampled
// from toLab (device values 0..1 in, Lab out).
template <typename ToLab>
std::string TableProfile(cmsProfileClassSignature deviceClass, cmsColorSpaceSignature space, int inputs, ToLab toLab)
{
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, deviceClass);
    cmsSetColorSpace(p, space);
    cmsSetPCS(p, cmsSigLabData);
    cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "Lumivane test table profile");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), 3);
    // The grid grows with the power of the channel count, so four inks get fewer steps: 9 to the
    // fourth is 6561 points, against 17 cubed, 4913, for three channels.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, inputs == 4 ? 9 : 17, static_cast<cmsUInt32Number>(inputs), 3, nullptr);
    // lcms2 takes a plain function pointer, so the sampler cannot capture anything and gets the
    // callback and the channel count through this struct. It may live on the stack because
    // sampling ends before the call returns.
    struct Cargo {
        const ToLab* toLab;
        int inputs;
    } cargo{&toLab, inputs};
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* data) -> cmsInt32Number {
            const auto* c = static_cast<const Cargo*>(data);
            double device[4] = {};
            for (int i = 0; i < c->inputs; ++i)
                device[i] = in[i] / 65535.0;
            const cmsCIELab lab = (*c->toLab)(device);
            // Writes the version 4 encoding of Lab, to match the profile version set above: L of
            // 100 becomes 65535, and a or b of 0 becomes 0x8080.
            cmsFloat2LabEncoded(out, &lab);
            return TRUE;
        },
        &cargo, 0);
    // lcms2 writes a table as A curves, the grid and B curves: the curves do nothing.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, static_cast<cmsUInt32Number>(inputs), nullptr));
    // The pipeline owns a stage once it is inserted, so freeing the pipeline after the tag is
    // written frees the grid and the curves too.
    cmsPipelineInsertStage(lut, cmsAT_END, clut);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(p, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    return Save(p);
}

} // namespace

std::string DisplayP3Profile(bool largeCurves)
{
    if (!largeCurves)
        return RgbProfile(kP3, SrgbCurve());
    // lcms2 reads tables of up to 32767 entries, and writes a curve that three tags share
    // once: three tables of 16000, 96 kB in all.
    cmsToneCurve* curves[3] = {TabulatedSrgbCurve(16000), TabulatedSrgbCurve(16000), TabulatedSrgbCurve(16000)};
    // Unlike in RgbProfile, the three curves are separate objects, so each is freed on its own.
    cmsHPROFILE p = cmsCreateRGBProfile(&kD65, &kP3, curves);
    for (cmsToneCurve* c : curves)
        cmsFreeToneCurve(c);
    return Save(p);
}

std::string AdobeRgbProfile()
{
    const cmsCIExyYTRIPLE adobe{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    return RgbProfile(adobe, cmsBuildGamma(nullptr, 563.0 / 256.0));
}

std::string SrgbPrimariesProfile(double gamma) { return RgbProfile(kSrgb, cmsBuildGamma(nullptr, gamma)); }

std::string SrgbProfile() { return Save(cmsCreate_sRGBProfile()); }

std::string SrgbTabulatedProfile() { return RgbProfile(kSrgb, TabulatedSrgbCurve(1024)); }

std::string GreyProfile(double gamma)
{
    // A gamma of zero or less selects the sRGB curve instead of a pure power.
    cmsToneCurve* curve = gamma > 0 ? cmsBuildGamma(nullptr, gamma) : SrgbCurve();
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return Save(p);
}

std::string CmykProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // Takes RGB as doubles from 0 to 1 and gives Lab in its natural units, which is what the
    // sampler in TableProfile expects from its callback.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const auto inks = [toLab](const double* cmyk) {
        // Full cyan alone gives red 0, green 0.8 and blue 1; full black gives 0 in all three
        // whatever the other inks are.
        const double c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        // Each ink takes away its own light; besides, as impure inks do, the cyan takes a
        // fifth of the green and the magenta three tenths of the blue.
        double rgb[3] = {(1 - c) * (1 - k), (1 - m) * (1 - 0.2 * c) * (1 - k), (1 - y) * (1 - 0.3 * m) * (1 - k)};
        cmsCIELab out;
        cmsDoTransform(toLab, rgb, &out, 1);
        return out;
    };
    std::string bytes = TableProfile(cmsSigOutputClass, cmsSigCmykData, 4, inks);
    // The callback uses this transform for each grid point, so it can go only after TableProfile
    // has returned.
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

// Describes the colours of the Display P3 profile by a grid instead of primaries and curves, by
// sampling lcms2's own conversion of that profile to Lab.
std::string RgbTableProfile()
{
    const std::string p3Bytes = DisplayP3Profile();
    cmsHPROFILE p3 = cmsOpenProfileFromMem(p3Bytes.data(), static_cast<cmsUInt32Number>(p3Bytes.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(p3, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const auto colours = [toLab](const double* rgb) {
        cmsCIELab out;
        cmsDoTransform(toLab, rgb, &out, 1);
        return out;
    };
    std::string bytes = TableProfile(cmsSigDisplayClass, cmsSigRgbData, 3, colours);
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(p3);
    return bytes;
}

std::string DeviceLinkProfile()
{
    const std::string p3Bytes = DisplayP3Profile();
    cmsHPROFILE p3 = cmsOpenProfileFromMem(p3Bytes.data(), static_cast<cmsUInt32Number>(p3Bytes.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(p3, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    // The link is made from the live transform, so the transform is deleted only afterwards. Save
    // closes the link itself.
    cmsHPROFILE link = cmsTransform2DeviceLink(t, 4.3, 0);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p3);
    return Save(link);
}

// A file that cannot be opened gives an empty string, not an error.
std::string ProfileFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The caller's pixels must hold count pixels laid out as inputFormat says. The result has three
// bytes for each, so 10 pixels give 30 bytes. A profile that lcms2 cannot read or convert from
// throws.
std::vector<std::uint8_t> LcmsToSrgb(const std::string& profile, std::uint32_t inputFormat, const std::uint8_t* pixels,
    std::size_t count)
{
    const Profile in(cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!in)
        throw std::runtime_error("lcms2 cannot read the profile");
    cmsHTRANSFORM t = cmsCreateTransform(in.get(), inputFormat, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
    if (t == nullptr)
        throw std::runtime_error("lcms2 cannot convert from the profile");
    std::vector<std::uint8_t> out(count * 3);
    cmsDoTransform(t, pixels, out.data(), static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(t);
    return out;
}

} // namespace lumivane::test
