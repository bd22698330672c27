#pragma once
// The crossfade from one picture to the next, drawn with OpenGL (ES 2.0 is enough) in a
// native child window of the main window that is shown over the two pictures' bounds
// only while a fade runs. Between fades nothing of it is on screen, and until the first
// fade no OpenGL context exists at all: the pictures are drawn as always by the slide view.
//
// Each frame blends the two pictures over the backdrop in a shader: a pixel the old
// picture does not cover blends from the backdrop, one the new picture does not cover to
// it. The pictures are the slide view's display images, uploaded as textures of exactly
// their size and sampled texel for pixel without filtering, so the first frame (the old
// picture) and the last (the new one) are the slide view's own pixels. Frames are paced by
// the window's swap (frameSwapped): each frame asks for the next, and the blend is taken
// from the time since the first frame was on screen, so a slow frame makes the fade
// coarser, never longer. Where the swap is seen not to wait for the display, the next
// frame is asked for at the next whole frame period from the first instead.
//
// Where no OpenGL context can be had (a platform without it, a context that cannot be
// made, a shader the driver refuses), Available() says so and the window cuts instead.
#include <QColor>
#include <QImage>
#include <QRect>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace lumivane {

class FadeWindow;

class SlideFader {
public:
    // What one fade was like, for the pacing rules (FadeTiming.h) and the benchmarks.
    struct Result {
        bool completed = false;                // ran to its end, not stopped
        std::vector<double> frameIntervalsMs;  // from each frame on screen to the next
        double framePeriodMs = 0;              // of the screen it was drawn on
        double firstFrameMs = 0;               // from the request to the first frame on screen
        double cpuMs = 0;                      // of the whole process, from the start to the end
    };

    // The fade is drawn in a child window of parent, in the backdrop colour where neither
    // picture lies.
    SlideFader(QWidget& parent, QColor backdrop);
    ~SlideFader();
    SlideFader(const SlideFader&) = delete;
    SlideFader& operator=(const SlideFader&) = delete;

    // Whether fades can be drawn: the first call looks for an OpenGL context (and so makes
    // one), later ones answer from it; a shader that failed makes it false from then on.
    bool Available();
    // Why not, once Available() is false.
    const std::string& UnavailableReason() const { return unavailable_; }

    // Starts a fade of seconds from the picture from at fromBounds to the picture to at
    // toBounds (bounds in the parent's coordinates; a null image: the backdrop alone
    // there), each image of its bounds' size in device pixels. A fade already running
    // stops first. requested is when the change was asked for (the first frame's delay
    // is counted from it). False, and nothing shown, when fades cannot be drawn.
    bool Start(QImage from, QRect fromBounds, QImage to, QRect toBounds, double seconds,
        std::chrono::steady_clock::time_point requested);
    // Ends the running fade at once: its window goes, and what lies under it shows.
    void Stop();
    bool Running() const { return running_; }

    // Told at the end of each fade, run to its end or stopped.
    std::function<void(const Result&)> onEnded;

private:
    friend class FadeWindow;
    void frameSwapped();
    void finish(bool completed);
    void failed(const std::string& why);

    QWidget& parent_;
    QColor backdrop_;
    bool probed_ = false;
    std::string unavailable_;
    FadeWindow* window_ = nullptr;  // owned by container_
    QWidget* container_ = nullptr;  // a child of parent_
    bool running_ = false;
    double seconds_ = 0;
    std::chrono::steady_clock::time_point requested_;
    std::chrono::steady_clock::time_point firstFrame_;
    std::chrono::steady_clock::time_point lastFrame_;
    int framesSwapped_ = 0;
    bool lastFrameDrawn_ = false;
    bool unpacedSwap_ = false;  // the swap was seen not to wait for the display
    double cpuAtStart_ = 0;
    Result result_;
};

} // namespace lumivane
