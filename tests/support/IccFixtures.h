#pragma once
// ICC profiles made on the spot with lcms2, and lcms2's own conversion to sRGB, for the
// colour tests and the benchmarks.
#include <cstdint>
#include <string>
#include <vector>

namespace lumivane::test {

// Display P3 (P3 primaries, D65 white, sRGB's curve). With largeCurves the curves are
// large tables, so that the profile needs two APP2 markers.
std::string DisplayP3Profile(bool largeCurves = false);
// Adobe RGB (1998) by its primaries, D65 white and gamma 563/256.
std::string AdobeRgbProfile();
// RGB with sRGB's primaries (D65) and a pure power curve of this gamma.
std::string SrgbPrimariesProfile(double gamma);
// lcms2's built-in sRGB.
std::string SrgbProfile();
// sRGB as older profiles give it: sRGB's primaries with a curve of 1024 entries.
std::string SrgbTabulatedProfile();
// A greyscale display profile with a pure power curve of this gamma, or sRGB's curve
// (gamma 0).
std::string GreyProfile(double gamma);
// A CMYK printer profile with an AToB0 table only (enough to convert from it): a press
// whose inks are not the textbook ones (the cyan leans green, the magenta takes some
// yellow's place), so the result differs clearly from the plain ink formula.
std::string CmykProfile();
// An RGB display profile made of an AToB0 table (P3's colours), no matrix: lcms2 itself
// converts from it, not a matrix and curves.
std::string RgbTableProfile();
// A device link from Display P3 to sRGB: a profile that describes no picture.
std::string DeviceLinkProfile();
// A file of Debian's icc-profiles-free, read whole; empty when it cannot be read.
std::string ProfileFile(const std::string& path);

// lcms2's own conversion of count pixels of the given lcms2 input format (TYPE_RGB_8,
// TYPE_GRAY_8, TYPE_CMYK_8, TYPE_CMYK_8_REV) from profile to its built-in sRGB,
// perceptual intent: RGB, 3 bytes a pixel. Throws when lcms2 cannot.
std::vector<std::uint8_t> LcmsToSrgb(const std::string& profile, std::uint32_t inputFormat, const std::uint8_t* pixels,
    std::size_t count);

} // namespace lumivane::test
