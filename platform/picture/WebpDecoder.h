#pragma once
// WebP through libwebp, for PictureLoader (see there for the rules every format follows).
//
// The file is read whole (at most kMaxFileBytes) and its container read by libwebp's
// demuxer: the canvas size is checked against the pixel budget before decoding, an ICCP
// chunk is taken as a JPEG's embedded profile, an EXIF chunk gives the orientation. The
// picture is decoded by WebPDecode scaled straight to its fit into the area, lossy and
// lossless alike; its alpha is laid over the backdrop. An animated WebP shows its first
// frame, placed on its canvas. A file cut off or damaged fails.
#include "ColourProfile.h"
#include "PictureLoader.h"
#include "PixelBufferPool.h"

#include <QSize>

#include <cstddef>
#include <memory>
#include <string>

namespace lumivane {

inline constexpr std::size_t kMaxWebpFileBytes = 256u << 20;

LoadedPicture DecodeWebp(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours);

} // namespace lumivane
