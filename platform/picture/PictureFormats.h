#pragma once
// The picture formats this build decodes, by file name extension, and the kinds of
// picture and clip opt.ini asks the show for ([neirong] leixing).
#include "FailureLog.h"
#include "FolderScan.h"
#include "IniFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// The extensions PictureLoader decodes (lower case, without the dot): jpg and jpeg
// always, and those of the libraries the build found (png; webp; heic, heif and avif).
const std::vector<std::string>& DecodedExtensions();
bool DecodesExtension(std::string_view extension);

// The kinds [neirong] leixing lists that the loader decodes, and the kinds of clip the clip
// player plays (ClipFormats.h). An extension of neither is left out and told to log (when given) in one line per value of the setting;
// with none left, or no setting, jpg alone.
PictureKinds PictureKindsToShow(const IniFile& ini, FailureLog* log);

} // namespace lumivane
