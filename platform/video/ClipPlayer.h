#pragma once
// The player of the video clips the show plays between its pictures: one clip at a time,
// once from its first frame to its end, scaled by the player to the size it is drawn at,
// and one more made ready ahead (opened and paused on its first frame) so that its play
// starts at once.
//
// Every call returns at once; the clip is opened, prerolled and played on workers, and
// what comes of it reaches the handlers on the GUI thread, from the event loop: the
// frames, then its end or its failure, each for the latest Play only. A clip whose file
// gives nothing for kStallBound before its first frame (a share that stopped answering)
// fails, and so does one without its first frame kFirstFrameBound after its play was
// asked, a file without video, one that cannot be decoded (truncated, broken, a codec
// nobody has). A slow start that keeps reading (a busy machine, a slow share, a decoder's
// libraries read from a cold disk) is waited for. The program uses GStreamer (MakeGstClipPlayer); tests use a double.
#include <QImage>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace lumivane {

// What a clip looks like, once its first frame came: its size as shown (pixels with the
// stream's pixel aspect applied), which the window fits as it fits a picture.
struct ClipFrame {
    QImage image;        // scaled to the size asked for, sharing the decoder's buffer
    QSize clipSize;      // the clip's own size
    bool first = false;  // the first frame of its play
};

// What a play cost, told when it ends or is stopped.
struct ClipPlayStats {
    std::int64_t framesShown = 0;    // handed to onFrame
    std::int64_t framesDropped = 0;  // decoded in time but replaced before the GUI thread took them
    std::int64_t handOverNs = 0;     // spent on the GUI thread taking frames and in onFrame
    std::int64_t firstFrameNs = -1;  // from Play to the first frame handed over; -1: none came
    bool wasReady = false;           // the clip had been made ready ahead (Prepare)
};

class ClipPlayer {
public:
    // Same as a picture read's bound on its worker.
    static constexpr std::chrono::milliseconds kStallBound{1500};
    // The longest the slide before a clip is held by a clip that keeps reading.
    static constexpr std::chrono::milliseconds kFirstFrameBound{10000};

    virtual ~ClipPlayer() = default;

    // Makes path ready for a Play with the same arguments, in place of the one made ready
    // before: scaled to fit area (device pixels) by the rule the window fits pictures by,
    // with its own sound or without any. Nothing when that one is ready already.
    virtual void Prepare(const std::string& path, QSize area, bool withSound) = 0;
    // Ends whatever plays and plays path: the clip made ready when it matches (its first
    // frame is then handed over before Play returns), otherwise opened now.
    virtual void Play(const std::string& path, QSize area, bool withSound) = 0;
    // Ends the play, if any: nothing more of it reaches the handlers. The frame last
    // handed over stays valid as long as its image is kept.
    virtual void Stop() = 0;
    // A Play not yet ended, stopped or failed.
    virtual bool Playing() const = 0;
    // The clip made ready for a Play with these arguments has its first frame.
    virtual bool IsReady(const std::string& path, QSize area, bool withSound) const = 0;

    std::function<void(const ClipFrame& frame)> onFrame;
    std::function<void()> onEnded;  // the clip played to its end; its last frame stays
    std::function<void(const std::string& reason)> onFailed;
    std::function<void(const std::string& path, const ClipPlayStats& stats)> onPlayStats;
};

// How long a clip may be without a sign of its file and without its first frame (see
// ClipPlayer). Tests of plays on a loaded machine give longer ones.
struct ClipWaitBounds {
    std::chrono::milliseconds stall = ClipPlayer::kStallBound;
    std::chrono::milliseconds firstFrame = ClipPlayer::kFirstFrameBound;
};

// GStreamer's playbin, its video scaled into an appsink by GStreamer and handed to the GUI
// thread without a copy. Decoders are playbin's choice by rank (VA-API or V4L2 ones where
// installed and working, software otherwise). Initialises GStreamer.
std::unique_ptr<ClipPlayer> MakeGstClipPlayer(ClipWaitBounds bounds = {});

} // namespace lumivane
