#pragma once
// The kinds of video clip the show can play between its pictures, by file name extension.
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

// mp4, m4v, mov, mkv and webm: the extensions that name a clip (lower case, without the
// dot), whether or not this machine can play them.
bool IsClipExtension(std::string_view extension);
// A file name or path whose extension (compared without regard to case) names a clip.
bool IsClipName(std::string_view name);

// The clip extensions this machine's GStreamer plays: its demuxer for the container
// (qtdemux for mp4, m4v and mov; matroskademux for mkv and webm) and a video decoder for
// the codec such files carry (H.264 or HEVC; VP8 or VP9 for webm). Initialises GStreamer.
const std::vector<std::string>& PlayedClipExtensions();
bool PlaysClipExtension(std::string_view extension);

} // namespace lumivane
