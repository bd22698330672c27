#pragma once
// PNG through libpng, for PictureLoader (see there for the rules every format follows).
//
// The header is checked against the pixel budget before any row is read. Rows are
// decoded one by one and reduced by whole factors as they come (DecodeSupport's
// RowReducer) to at least the picture's fit into the area; an interlaced picture needs
// the whole picture at once and fails when that would take more than the decoder's
// memory budget. Every colour type and depth becomes 8-bit RGB (16-bit scaled), its
// transparency (alpha or tRNS) laid over the backdrop. An iCCP profile is taken as a
// JPEG's embedded one; the orientation comes from an eXIf chunk before the image data.
// An animated PNG shows its default image (the first frame, or the still image before
// the animation). A file that ends before its last row fails.
#include "ColourProfile.h"
#include "PictureLoader.h"
#include "PixelBufferPool.h"

#include <QSize>

#include <memory>
#include <string>

namespace lumivane {

LoadedPicture DecodePng(const std::string& path, QSize area, const std::shared_ptr<PixelBufferPool>& pool,
    ColourProfiles& colours);

} // namespace lumivane
