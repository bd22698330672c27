/*
 * Tells whether a name stands for a clip and whether this machine can play that kind, both from
 * one table of containers. The name checks only read the table and never touch GStreamer. The
 * playable list is worked out from GStreamer's plugin registry on the first call and then kept, so
 * later calls cost only a search.
 */
#include "ClipFormats.h"

#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lumivane {

namespace {

struct ClipContainer {
    const char* extension;
    const char* demuxer;
    std::array<const char*, 2> codecCaps;  // the video codecs such files carry, any one will do
};

constexpr std::array kClipContainers{
    ClipContainer{"mp4", "qtdemux", {"video/x-h264", "video/x-h265"}},
    ClipContainer{"m4v", "qtdemux", {"video/x-h264", "video/x-h265"}},
    ClipContainer{"mov", "qtdemux", {"video/x-h264", "video/x-h265"}},
    ClipContainer{"mkv", "matroskademux", {"video/x-h264", "video/x-h265"}},
    ClipContainer{"webm", "matroskademux", {"video/x-vp8", "video/x-vp9"}},
};

bool HasElement(const char* name)
{
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

bool HasVideoDecoderFor(const char* capsText)
{
    // Decoders ranked below marginal are left out, as GStreamer's automatic choice passes over
    // them too.
    GList* decoders = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
    GstCaps* caps = gst_caps_from_string(capsText);
    // FALSE asks for caps that overlap, not a subset: bare caps such as video/x-h264 are wider
    // than a decoder template that also names a stream format, and would fail a subset test.
    GList* fitting = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = fitting != nullptr;
    gst_plugin_feature_list_free(fitting);
    gst_caps_unref(caps);
    gst_plugin_feature_list_free(decoders);
    return found;
}

std::string LowerExtensionOf(std::string_view name)
{
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "/clips.d/intro" the dot is at 6 and
    // the slash at 8, so there is no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    std::string extension(name.substr(dot + 1));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of UTF-8 names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

} // namespace

bool IsClipExtension(std::string_view extension)
{
    return std::any_of(kClipContainers.begin(), kClipContainers.end(),
        [&](const ClipContainer& c) { return extension == c.extension; });
}

bool IsClipName(std::string_view name) { return IsClipExtension(LowerExtensionOf(name)); }

const std::vector<std::string>& PlayedClipExtensions()
{
    // Never deleted, so the returned reference stays valid even during static destruction.
    static const std::vector<std::string>* const extensions = [] {
        auto* list = new std::vector<std::string>;
        // A failed initialisation leaves the list empty for the rest of the process; it is not
        // tried again.
        if (!gst_init_check(nullptr, nullptr, nullptr))
            return list;
        for (const ClipContainer& c : kClipContainers) {
            if (HasElement(c.demuxer)
                && std::any_of(c.codecCaps.begin(), c.codecCaps.end(), [](const char* caps) { return HasVideoDecoderFor(caps); }))
                list->push_back(c.extension);
        }
        return list;
    }();
    return *extensions;
}

bool PlaysClipExtension(std::string_view extension)
{
    const std::vector<std::string>& played = PlayedClipExtensions();
    return std::find(played.begin(), played.end(), extension) != played.end();
}

} // namespace lumivane
