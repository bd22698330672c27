/*
 * Settles which file name extensions can be shown. The decodable ones are gathered once, from
 * build switches and from what libheif reports at run time, and PictureKindsToShow filters the
 * user's setting against them and the clip player's, logging what it drops.
 */
#include "PictureFormats.h"

#include "ClipFormats.h"
#include "Settings.h"

#ifdef LUMIVANE_HAVE_HEIF
#include "HeifDecoder.h"
#endif

#include <algorithm>

namespace lumivane {

const std::vector<std::string>& DecodedExtensions()
{
    // Built on the first call, under the language's lock for local statics, and never destroyed,
    // so the returned reference stays valid even during exit.
    static const std::vector<std::string>* const extensions = [] {
        auto* list = new std::vector<std::string>{"jpg", "jpeg"};
#ifdef LUMIVANE_HAVE_PNG
        list->push_back("png");
#endif
#ifdef LUMIVANE_HAVE_WEBP
        list->push_back("webp");
#endif
#ifdef LUMIVANE_HAVE_HEIF
        // As far as the system's libheif has the decoders.
        if (HeifDecodesHevc()) {
            list->push_back("heic");
            list->push_back("heif");
        }
        if (HeifDecodesAv1())
            list->push_back("avif");
#endif
        return list;
    }();
    return *extensions;
}

bool DecodesExtension(std::string_view extension)
{
    // The comparison is exact: "jpg" is found, "JPG" and ".jpg" are not.
    const std::vector<std::string>& known = DecodedExtensions();
    return std::find(known.begin(), known.end(), extension) != known.end();
}

PictureKinds PictureKindsToShow(const IniFile& ini, FailureLog* log)
{
    const std::string value = ReadPictureKindsSetting(ini);
    std::vector<std::string> shown;
    std::string notShown;
    for (std::string& ext : ParsePictureExtensions(value)) {
        if (DecodesExtension(ext) || PlaysClipExtension(ext)) {
            shown.push_back(std::move(ext));
        } else {
            // If tga and psd are both refused, this grows to ".tga, .psd".
            notShown += (notShown.empty() ? "." : ", .") + ext;
        }
    }
    if (!notShown.empty() && log) {
        std::string known;
        for (const std::string& ext : DecodedExtensions())
            known += (known.empty() ? "" : ", ") + ext;
        // The comma needs no test here, as known already holds at least jpg and jpeg.
        for (const std::string& ext : PlayedClipExtensions())
            known += ", " + ext;
        log->Tell(FailureKind::Setting, {SettingName(kContentSection, kPictureKindsKey),
            "cannot show " + notShown + " pictures (it shows " + known + "); left out" +
                (shown.empty() ? ", jpg shown" : ""),
            std::nullopt, value});
    }
    return PictureKinds(std::move(shown));
}

} // namespace lumivane
