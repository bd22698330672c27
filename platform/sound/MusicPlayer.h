#pragma once
// The background music player: opens the file named by FileName on a media device,
// plays it, and reports the end of each play as a completion notice.
//
// Notices are Qt events posted to the player, so they are handled on the GUI thread by
// whatever event loop runs there, modal loops included. Each play the device accepts
// gets exactly one notice: successful (it ran to the end), failure (the device failed
// during it), aborted (the device was closed first) or superseded (a newer play took its
// place). The player stores the notice's outcome, then calls OnNotify. Once the player is
// destroyed no notice of it is handled any more.
#include "MediaDevice.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lumivane {

enum class PlayOutcome { Completed, Superseded, Aborted, Failed };

class MusicPlayer final : public QObject {
public:
    // device may be null: then there is no sound device and every Open fails.
    explicit MusicPlayer(MediaDevice* device);
    // Closes the open device, if any.
    ~MusicPlayer() override;
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    std::string FileName;                // the file Open opens, taken as it is
    std::function<void()> OnNotify;      // runs once per completion notice
    bool AutoRewind = true;              // Play starts over when the medium stands at its end

    // Closes an open device, then opens FileName and waits until it is ready at its
    // beginning. Throws MusicError with the media layer's text for the failure, or
    // "Unknown error code" when it has none; the player is then closed.
    void Open();
    // Plays from the current position and returns at once; with AutoRewind, a medium that
    // stands at its end is moved to its beginning first. A play the device refuses raises
    // nothing and gets no notice. Throws MusicError("No MCI device open") when
    // nothing is open.
    void Play();
    // Closes the open device; a play in progress ends with an aborted notice.
    void Close();

    // The handle that receives the notices is made anew (as when the main window is
    // re-created): notices of the plays requested so far, posted or still to come, are
    // lost. The device stays open and a running play goes on to its end.
    void RecreateNoticeHandle();

    // A medium is open.
    bool DeviceOpen() const { return open_; }
    // The media layer's text for its latest failure (a failed open, a play that ended on
    // an error); empty when it gave none.
    std::string ErrorMessage() const { return device_ ? device_->LastErrorText() : std::string(); }
    // The outcome of the latest notice; a notice with an unknown code leaves it as it was.
    PlayOutcome NotifyValue() const { return notifyValue_; }

protected:
    void customEvent(QEvent* event) override;

private:
    // Posts a notice for the pending play, if one is pending; any thread.
    void settlePendingPlay(int code);

    MediaDevice* device_;
    bool open_ = false;
    PlayOutcome notifyValue_ = PlayOutcome::Completed;

    // Guards pendingPlay_: the device reports ends from its own threads while the GUI
    // thread closes or replaces the play. Never held while calling the device.
    std::mutex mutex_;
    bool pendingPlay_ = false;  // a play whose notice has not been posted yet
};

} // namespace lumivane
