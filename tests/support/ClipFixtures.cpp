/*
 * Builds a GStreamer pipeline description as text from a ClipSpec and runs it until the muxer has
 * finished the file. MakeClip picks the encoders and the muxer by kind and joins the parts;
 * RunToEnd parses the text, plays it and turns the outcome into a bool, with the reasons GStreamer
 * gives going to stderr.
 */
#include "ClipFixtures.h"

#include <gst/gst.h>

#include <cstdio>

namespace lumivane::test {

namespace {

bool RunToEnd(const std::string& description)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
        if (error) {
            std::fprintf(stderr, "clip fixture: %s\n", error->message);
            g_error_free(error);
        }
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The file is complete only at end of stream, when the muxer writes what it holds back until
    // then. After 60 seconds without either message this gives null, which counts as a failure
    // with nothing printed.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message && !ok) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "clip fixture: %s\n", failure ? failure->message : "error");
        if (failure)
            g_error_free(failure);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // GStreamer wants an element back in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

} // namespace

bool MakeClip(const std::filesystem::path& file, const ClipSpec& spec)
{
    gst_init(nullptr, nullptr);
    const std::string location = " filesink location=\"" + file.string() + "\"";
    const double seconds = static_cast<double>(spec.frames) / spec.framesPerSecond;
    // Makes the tone about as long as the picture, rounded down to whole buffers: 30 frames at 30
    // a second are 1 s, 44100 / 1024 = 43.07, so 43 buffers.
    const std::string audioBuffers = std::to_string(static_cast<int>(seconds * 44100 / 1024));
    const std::string tone = "audiotestsrc num-buffers=" + audioBuffers + " samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! ";
    if (spec.kind == "audio")
        return RunToEnd(tone + "avenc_aac ! mp4mux !" + location);
    char colour[16];
    std::snprintf(colour, sizeof colour, "0x%08x", spec.colourArgb);
    const std::string video = "videotestsrc num-buffers=" + std::to_string(spec.frames) +
        (spec.noise ? std::string(" pattern=snow") : " pattern=solid-color foreground-color=" + std::string(colour)) + " ! video/x-raw,format=I420,width=" +
        std::to_string(spec.width) + ",height=" + std::to_string(spec.height) +
        ",framerate=" + std::to_string(spec.framesPerSecond) + "/1 ! ";
    std::string encoder = "x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! ";
    std::string muxer = "mp4mux name=mux";
    std::string audioEncoder = "avenc_aac";
    if (spec.kind == "mkv") {
        muxer = "matroskamux name=mux";
    } else if (spec.kind == "webm") {
        encoder = "vp8enc deadline=1 ! ";
        muxer = "webmmux name=mux";
        audioEncoder = "vorbisenc";
    }
    // The name mux lets the sound branch, a chain of its own, end in "mux." and so join the same
    // muxer.
    std::string description = video + encoder + muxer + " !" + location;
    if (spec.withSound)
        description += " " + tone + "audioconvert ! " + audioEncoder + " ! mux.";
    return RunToEnd(description);
}

} // namespace lumivane::test
