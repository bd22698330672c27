#pragma once
// A clip player for tests: nothing plays by itself; each call is logged, and the test hands
// over frames, ends and failures of the play in progress when it likes.
#include "ClipPlayer.h"

#include <QColor>
#include <string>
#include <vector>

namespace lumivane {

class FakeClipPlayer final : public ClipPlayer {
public:
    // "prepare <path> <w>x<h>[ sound]", "play <path> <w>x<h>[ sound]", "stop" (only when
    // a play was in progress).
    std::vector<std::string> log;
    std::string playing;  // the path of the play in progress, empty for none

    void Prepare(const std::string& path, QSize area, bool withSound) override
    {
        log.push_back("prepare " + Describe(path, area, withSound));
    }
    void Play(const std::string& path, QSize area, bool withSound) override
    {
        Stop();
        log.push_back("play " + Describe(path, area, withSound));
        playing = path;
        framesHanded = 0;
    }
    void Stop() override
    {
        if (playing.empty())
            return;
        log.push_back("stop");
        playing.clear();
    }
    bool Playing() const override { return !playing.empty(); }
    // The latest Prepare was for these arguments.
    bool IsReady(const std::string& path, QSize area, bool withSound) const override
    {
        for (auto it = log.rbegin(); it != log.rend(); ++it)
            if (it->rfind("prepare ", 0) == 0)
                return *it == "prepare " + Describe(path, area, withSound);
        return false;
    }

    // A frame of the play in progress, of a clip of clipSize, in one colour.
    void HandFrame(QSize clipSize, QSize frameSize, QColor colour = Qt::green)
    {
        QImage image(frameSize, QImage::Format_RGB32);
        image.fill(colour);
        const bool first = framesHanded++ == 0;
        if (onFrame && !playing.empty())
            onFrame(ClipFrame{image, clipSize, first});
    }
    // Of the play in progress only: a stopped play tells nothing more.
    void End()
    {
        if (playing.empty())
            return;
        playing.clear();
        if (onEnded)
            onEnded();
    }
    void Fail(const std::string& reason)
    {
        if (playing.empty())
            return;
        playing.clear();
        if (onFailed)
            onFailed(reason);
    }

private:
    static std::string Describe(const std::string& path, QSize area, bool withSound)
    {
        return path + " " + std::to_string(area.width()) + "x" + std::to_string(area.height()) + (withSound ? " sound" : "");
    }
    int framesHanded = 0;
};

} // namespace lumivane
