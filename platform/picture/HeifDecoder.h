#pragma once
// HEIC, HEIF and AVIF through libheif (Debian's, with its HEVC and AV1 decoders), for
// PictureLoader (see there for the rules every format follows).
//
// The file is read whole (at most kMaxHeifFileBytes). The primary image's size is
// checked before decoding: against the pixel budget, and, as libheif decodes the whole
// picture (a grid's tiles included) at once, its 8-bit RGBA against the decoder memory
// budget. libheif turns the picture upright by the file's own transforms (irot, imir); an
// EXIF orientation in the file is never applied on top. A picture's ICC profile is taken
// as a JPEG's embedded one; an nclx colour description with other primaries or tone
// curve than sRGB's (Display P3, BT.2020, BT.709's curve, linear) is converted through a
// profile made of them; HDR curves (PQ, HLG) are shown unconverted, with a note. Alpha is
// laid over the backdrop, and the decoded picture reduced by whole factors to its fit.
#include "ColourProfile.h"
#include "PictureLoader.h"
#include "PixelBufferPool.h"

#include <QSize>

#include <cstddef>
#include <memory>
#include <string>

namespace lumivane {

inline constexpr std::size_t kMaxHeifFileBytes = 256u << 20;

// Whether the system's libheif has a decoder for HEVC (HEIC) or AV1 (AVIF) pictures.
bool HeifDecodesHevc();
bool HeifDecodesAv1();

LoadedPicture DecodeHeif(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours);

} // namespace lumivane
