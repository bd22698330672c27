#pragma once
// A media device for tests: media are declared by name with their length, nothing plays
// by itself, and the test ends plays when it likes. Every request is logged.
//
// The player calls it from its worker thread and the test from its own: every member
// function is safe from any thread. The settings (failText, refusePlay) are set while the
// player is idle (MusicPlayer::WaitUntilIdle).
#include "MediaDevice.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lumivane {

class FakeMediaDevice final : public MediaDevice {
public:
    // Declares a medium that opens; any other name fails with failText (empty: no text).
    void AddMedium(const std::string& fileName, std::int64_t lengthMs);
    // A medium that no longer opens, as a file that was deleted.
    void RemoveMedium(const std::string& fileName);
    std::string failText = "The specified file was not found.";
    bool refusePlay = false;
    // Whether the device loops (CanLoop); set before the open.
    std::atomic<bool> canLoop{false};
    // While false, every open and play fails as a sound server that is away does.
    std::atomic<bool> outputAvailable{true};
    std::string outputFailText = "Failed to connect: Connection refused";

    // The requests made, in order: "open <name>", "close", "status", "seek", "play",
    // "play looped".
    std::vector<std::string> Log() const;
    void ClearLog();
    // When each open was asked for (after the gate), in order.
    std::vector<std::chrono::steady_clock::time_point> OpenTimes() const;

    bool IsOpen() const;
    std::string OpenName() const;
    bool Playing() const;
    std::int64_t Position() const;
    // Moves the playing medium forward; reaching the end ends the play successfully, or in
    // a looped play ends the pass and goes on from the beginning.
    void Advance(std::int64_t ms);
    // Ends the running play with a device error.
    void FailPlay();
    // Ends the running play as a sound server that went away does, and fails every open
    // and play from now on until outputAvailable is set again.
    void LoseOutput(const std::string& text = "pa_stream_writable_size() failed: Connection terminated");
    // Reports an end with any code for the running play.
    void EndPlay(int code);

    // The gate: while held, each Open waits in it (at most 20 s, so that a test that
    // forgets it ends) before it does anything, as an open of a file on a share that
    // stopped answering waits in the kernel.
    void HoldOpens();
    void ReleaseOpens();
    // An Open is waiting in the gate now.
    bool OpenWaiting() const;

    void SetEndHandler(EndHandler handler) override;
    OpenResult Open(const std::string& fileName) override;
    void Close() override;
    std::int64_t PositionMs() override;
    std::int64_t LengthMs() override;
    bool SeekToStart() override;
    bool Play() override;
    bool CanLoop() override;
    bool PlayLooped() override;
    bool SetPaused(bool paused) override;
    MediaFailure LastFailure() override;
    // A play held by SetPaused(true); Advance moves nothing meanwhile.
    bool Paused() const;

private:
    // Under mutex_.
    void end(int code, const MediaFailure& failure);

    // Guards what follows; held while the end handler runs, as a real device holds its
    // own lock then.
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::chrono::steady_clock::time_point> openTimes_;
    std::map<std::string, std::int64_t> media_;
    EndHandler endHandler_;
    bool opened_ = false;
    std::string openName_;
    std::int64_t lengthMs_ = 0;
    std::int64_t positionMs_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    bool paused_ = false;
    MediaFailure lastFailure_;

    mutable std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    bool held_ = false;
    int waiting_ = 0;
};

} // namespace lumivane
