#pragma once
// Video clips made on the spot by GStreamer's own encoders (videotestsrc in one colour,
// x264enc or vp8enc, mp4mux or matroskamux/webmmux), for the clip player's tests and the
// benchmarks.
#include <filesystem>
#include <string>

namespace lumivane::test {

struct ClipSpec {
    int width = 320;
    int height = 240;
    int frames = 30;
    int framesPerSecond = 30;
    unsigned colourArgb = 0xff00ff00;  // every frame in this colour
    // "mp4" (H.264 in MP4), "mkv" (H.264 in Matroska), "webm" (VP8), "audio" (AAC alone in
    // MP4, no video).
    std::string kind = "mp4";
    bool withSound = false;  // a tone beside the video
    bool noise = false;      // random pixels instead of the colour (frames that compress badly)
};

// Writes the clip to file; whether GStreamer made it.
bool MakeClip(const std::filesystem::path& file, const ClipSpec& spec);

} // namespace lumivane::test
