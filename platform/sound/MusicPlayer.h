#pragma once
// The background music player: opens the file named by musicFile on a media device,
// plays it, and reports the end of each play as a completion notice.
//
// The device is driven from a worker thread of the player's own: closing, opening (with
// the check that the name is no pipe or device), the position probe, the seek and the
// play all run there, in the order they were asked for. The music may lie on a share that
// stops answering and the sound server may be slow or gone, so the GUI thread never waits
// for the device except in Open, and there at most kOpenWaitBound; whatever comes later
// is handed back as an event. Requests the worker has not started yet are merged: an Open
// or a Close replaces everything asked for before it and not started, and the plays asked
// for meanwhile count as one. So a device stuck in the kernel holds one request in flight
// and at most one open and one play behind it.
//
// A Play is looped by the device where it can (gaplessLoop): at the end of the medium its
// beginning follows without a gap, and no pass waits for the GUI thread. Each pass still
// gets a successful notice when it has been heard to its end; a Play that answers it (as
// the completion handler's does) lets the loop go on, and nothing else is asked of the
// device. A pass whose notice is lost (RecreateNoticeHandle) ends the loop at the
// beginning of the next pass, as a play whose notice is lost leaves the music stopped.
// A device that cannot loop plays each pass on its own, started by that Play.
//
// Notices are Qt events posted to the player, so they are handled on the GUI thread by
// whatever event loop runs there, modal loops included. Each play the device accepts
// gets exactly one notice: successful (it ran to the end), failure (the medium failed
// during it), aborted (the device was closed first) or superseded (a newer play took its
// place). The player stores the notice's outcome, then calls onPlayEnded. Once the player is
// destroyed no notice of it is handled any more.
//
// The sound output going away is not the medium failing. When the device says its output
// was lost (the server went away, refused the connection, the output device vanished),
// during a play or at an open, the player tells the failure log once, closes the device
// and opens the file again after 1 s, then 2 s, 4 s ... at most 60 s between tries, until
// the output takes it; then it tells the log once that the output is back, and a play that
// was running starts again from the beginning of the file. These tries open what the
// device kept of the file at the latest open, where it keeps it (OpenKept), so that none
// waits for a share that has stopped answering meanwhile. That play still counts as
// running and gets its notice when the new pass ends. A file that fails when it is opened
// again ends that play with a failure notice.
//
// Going away asks the worker to close the device and waits for it at most
// kWorkerStopWaitBound (WorkerThread.h); a worker stuck in the kernel (a read of a share that stopped answering)
// is left to end on its own. It owns what it touches: the state it shares with the
// player, the device when it was handed over as shared, and the failure log, which must
// live as long as the process (StandardErrorLog does).
#include "MediaDevice.h"

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumivane {

class FailureLog;

enum class PlayOutcome { Completed, Superseded, Aborted, Failed };

// What the music does, as it is told to the outside (the remote control): off (closed, or
// never opened), opening (an open under way), playing (open, its play not failed), or
// failing, with the reason: an open or a play that failed, or the sound output lost and
// being tried again (the file is open again once the output takes it).
struct MusicCondition {
    enum class Kind { Off, Opening, Playing, Failing };
    Kind kind = Kind::Off;
    std::string reason;  // with Failing
};

// The pauses between tries to reach a lost sound output: first, doubled after each try
// that fails, at most longest.
struct MusicOutputRetry {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds longest{60000};
};

class MusicPlayer final : public QObject {
public:
    // How long Open waits for the worker's answer before it leaves the answer to come as
    // an event: long enough for a file on a local disk or a share that answers, short
    // enough that a start-up or the re-show at Escape is not held up noticeably.
    static constexpr std::chrono::milliseconds kOpenWaitBound{200};

    using OutputRetry = MusicOutputRetry;

    // device may be null: then there is no sound device and every Open fails. failures,
    // when given, is told when the sound output is lost and when it is back.
    explicit MusicPlayer(std::shared_ptr<MediaDevice> device, FailureLog* failures = nullptr, OutputRetry retry = {});
    // A device that the caller keeps alive as long as the player: one that never hangs, as
    // in tests. The worker touches it until it ends, so going away waits for that end up
    // to kBorrowedDeviceStopWaitBound, and ends the process when it has not come (the
    // worker would otherwise go on with a device that is about to be destroyed).
    explicit MusicPlayer(MediaDevice* device, FailureLog* failures = nullptr, OutputRetry retry = {});
    // Closes the open device, if any (see above for a worker that does not end).
    ~MusicPlayer() override;

    // Far above what closing a device that answers takes, even on a busy machine under a
    // sanitizer.
    static constexpr std::chrono::milliseconds kBorrowedDeviceStopWaitBound{60000};

    // Closes the device and ends the worker, waiting at most bound; true when it has
    // ended (or never ran). A worker that has not ended by then is left to end on its own.
    // Nothing may be asked of the player afterwards but its destruction. For tests, which
    // end a worker on a device that answers before they destroy what it touches.
    bool EndWorker(std::chrono::milliseconds bound);
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    std::string musicFile;              // the file Open opens, taken as it is
    std::function<void()> onPlayEnded;  // runs once per completion notice
    // Runs when an open that Open left to come later has failed, with the text Open would
    // have raised. Not for a sound output that is away: that open goes on trying.
    std::function<void(const std::string& reason)> onOpenFailed;
    // Runs on the GUI thread after each change of Condition(), possibly more often: at
    // Open and Close, at an open's outcome, at each notice, and when the worker finds the
    // sound output lost or back. Changes that come together may be told once.
    std::function<void()> onConditionChanged;
    bool rewindAtEnd = true;  // Play starts over when the medium stands at its end
    bool gaplessLoop = true;  // Play loops in the device, where it can (see above)

    // Closes an open device (a play in progress ends with an aborted notice), then opens
    // musicFile and waits at most kOpenWaitBound until it is ready at its beginning.
    // Answered within the bound: the player is open, or Open throws MusicError with the
    // media layer's text for the failure, or "Unknown error code" when it has none.
    // Otherwise, and while the sound output is away, Open returns with Opening() true and
    // the outcome comes later: the player opens (and a Play asked for meanwhile starts),
    // or onOpenFailed runs. Throws WorkerStartError when the system refuses the worker
    // thread (nothing is then asked of the device).
    void Open();
    // Plays from the current position and returns at once; with rewindAtEnd, a medium that
    // stands at its end is moved to its beginning first. While an open is under way the
    // play waits for it, and is dropped if it fails. A play the device refuses raises
    // nothing and gets no notice. Throws MusicError("No MCI device open") when nothing is
    // open or opening.
    void Play();
    // Closes the open device and returns at once; a play in progress ends with an aborted
    // notice.
    void Close();
    // Holds the music where it is (Pause) and lets it go on from there (Resume), on the
    // worker; returns at once. The play stays pending through the pause. An Open or a
    // Close drops a pause or resume not yet carried out; nothing when nothing is open.
    void Pause();
    void Resume();

    // The handle that receives the notices is made anew (as when the main window is
    // re-created): notices of the plays requested so far, posted or still to come, are
    // lost. The device stays open and a running play goes on to its end.
    void RecreateNoticeHandle();

    // The latest Open succeeded and nothing closed the player since. A play that lost its
    // sound output leaves it open while the player tries to reach the output again.
    bool DeviceOpen() const { return open_; }
    // An Open whose outcome has not come back yet (the device is slow, or the sound
    // output is away).
    bool Opening() const { return opening_; }
    // The media layer's text for its latest failure (a failed open, a play that ended on
    // an error); empty when it gave none.
    std::string ErrorMessage() const;
    // The outcome of the latest notice; a notice with an unknown code leaves it as it was.
    PlayOutcome LastOutcome() const { return lastOutcome_; }
    // What the music does now (see MusicCondition); a lost output reads as failing even
    // though DeviceOpen() stays true while it is tried again.
    MusicCondition Condition() const;

    // Waits at most bound until the worker has carried out every request made so far
    // (a try to reach a lost output that is merely due later does not count); true when
    // it has. For tests, which look at a test device only while the worker is idle.
    bool WaitUntilIdle(std::chrono::milliseconds bound);

protected:
    void customEvent(QEvent* event) override;

private:
    struct Shared;
    // Takes the outcome of the open asked for as serial, if the worker has given it.
    // Returns true when it was final (opened or failed), with the failure's text in
    // failure.
    bool takeOpenOutcome(std::uint64_t serial, bool& ok, std::string& failure);
    void conditionChanged();

    std::shared_ptr<Shared> shared_;
    std::thread worker_;  // started by the first Open
    bool deviceBorrowed_ = false;
    bool workerLeft_ = false;  // left to end on its own
    bool open_ = false;
    bool opening_ = false;
    bool failed_ = false;  // the latest Open failed, or its play ended on a failure
    std::uint64_t openSerial_ = 0;  // the request of the latest Open
    PlayOutcome lastOutcome_ = PlayOutcome::Completed;
};

} // namespace lumivane
