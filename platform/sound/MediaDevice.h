#pragma once
// The media layer under the music player: one medium at a time, opened by file name.
// The player makes every call from its one worker thread (SetEndHandler excepted, which
// it calls before the first request and after the last). The program uses GStreamer's
// playbin (GstMediaDevice.cpp); tests use FakeMediaDevice or playbin with a silent sink.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumivane {

// Completion codes of a play, as the player reports them to its handler.
enum MediaNoticeCode : int {
    kNoticeSuccessful = 1,  // the play ran to the end of the medium
    kNoticeSuperseded = 2,  // a newer play took its place
    kNoticeAborted = 4,     // the medium was closed while it played
    kNoticeFailure = 8,     // the media layer failed during the play
    // A pass of a looped play was heard to its end, and the next one follows without a
    // gap: the play goes on (device to player only; the player's notice for it is
    // kNoticeSuccessful).
    kNoticePassEnded = 256,
};

// A failure of the media layer.
struct MediaFailure {
    std::string text;         // the layer's own text; empty when it has none
    // The sound output failed, not the medium: the sound server went away or refused the
    // connection, the output device vanished. The same file may play once it is back.
    bool outputLost = false;
};

class MediaDevice {
public:
    // How a play ended by itself: kNoticeSuccessful, or kNoticeFailure with the failure
    // (other codes are the player's business). May be called on any thread, also from
    // inside a call.
    using EndHandler = std::function<void(int code, const MediaFailure& failure)>;

    struct OpenResult {
        bool ok = false;
        MediaFailure failure;  // when not ok
    };

    virtual ~MediaDevice() = default;

    // Set once by the player before any other call, and cleared (empty) at its end.
    virtual void SetEndHandler(EndHandler handler) = 0;

    // Opens the medium named by fileName (a path; a relative one counts from the current
    // directory; the name is taken byte for byte). Waits, boundedly once the file has
    // opened, until the medium is ready at its beginning or has failed. Only called while
    // nothing is open.
    virtual OpenResult Open(const std::string& fileName) = 0;
    // Opens again, after its sound output was lost, the medium the latest Open opened as
    // fileName, from what the device kept of it at that open (a copy in memory), without
    // looking at the file: the file may lie on a share that has stopped answering while
    // the copy plays on. Waits as Open does. None when the device keeps nothing of that
    // file: it is then opened as at first. Only called while nothing is open.
    virtual std::optional<OpenResult> OpenKept(const std::string& fileName)
    {
        static_cast<void>(fileName);
        return std::nullopt;
    }
    // Releases the open medium, if any, and waits for that. After it returns no end of an
    // earlier play is reported.
    virtual void Close() = 0;

    // Position and length of the open medium in one unit (ms). Once a play has run to the
    // end, the position equals the length until the next seek.
    virtual std::int64_t PositionMs() = 0;
    virtual std::int64_t LengthMs() = 0;
    // Moves to the beginning and waits for that; false when refused.
    virtual bool SeekToStart() = 0;
    // Plays from the current position to the end and returns at once. For a play it
    // accepts, its end (at the end of the medium, or by an error) is reported once
    // through the end handler, unless the medium is closed first; false when refused (an
    // error raised by the refusal itself may already have been reported as its failure).
    virtual bool Play() = 0;
    // Whether PlayLooped works on the open medium.
    virtual bool CanLoop() { return false; }
    // Plays as Play does, and at the end of the medium goes on from its beginning without
    // a gap, pass after pass, until the medium is closed or moved (SeekToStart). The end
    // of each pass is reported through the end handler as kNoticePassEnded when it is
    // heard; the loop's own end as Play's end is (kNoticeFailure on an error;
    // kNoticeSuccessful when the medium ended after all, standing at its end). false when
    // refused, as Play.
    virtual bool PlayLooped() { return false; }
    // Holds a play in progress where it stands (paused) or lets it go on from there; the
    // play stays pending, and its end is reported when it comes. false when refused or
    // nothing plays.
    virtual bool SetPaused(bool paused)
    {
        static_cast<void>(paused);
        return false;
    }
    // The latest failure of the open medium (an open that failed, a play that ended on an
    // error, a refused play); empty text and no output lost when there was none.
    virtual MediaFailure LastFailure() { return {}; }
};

// The program's media layer: GStreamer's playbin. audioSink is a GStreamer bin
// description for the audio output ("fakesink sync=false" in tests); empty for the
// program's own output: PulseAudio (pulsesink, which PipeWire serves as well) with a 2 s
// buffer written in 0.5 s periods, as a background loop needs no short periods and each
// period is a wake-up; where GStreamer has no pulsesink, playbin's automatic choice.
// Initialises GStreamer on first use. The medium plays from a copy in memory, made at the
// open, when its file is a regular one of at most kLargestMusicCopyBytes; OpenKept opens
// that copy again. It loops (PlayLooped) with its own sink or a described one; with
// playbin's automatic choice it plays one pass per Play.
inline constexpr long long kLargestMusicCopyBytes = 256ll << 20;
std::unique_ptr<MediaDevice> MakeGstMediaDevice(std::string audioSink = {});

} // namespace lumivane
