#pragma once
// The slide show: the show's state and rules, apart from the widgets that draw it. It owns
// the playlist, the folder its names are in and the cursor on it; the advance timer and its
// reads of qiehuan and biaozhi; the folder watch; the music loop; open and closed by the
// opening hours. Every input (a key, the menu, the opening hours, a command from afar)
// calls its slots; it emits what should be on screen and each change of its state, and the
// main window shows it.
//
// The folder watch, on the rescan timer (every kRescanIntervalMs) and the restart
// countdown:
//   Idle      the countdown is off.            A rescan that lists the folder other than
//                                              the playlist arms it: Counting, or Stalled
//                                              with a restart delay of 0.
//   Counting  the countdown runs daojs s.      Each rescan that differs re-arms it with the
//                                              delay read at the last start; at its end the
//                                              show restarts on the rescan list: Idle.
//   Stalled   armed with a delay of 0, which   It never ends: a later start with another
//             never counts down.               delay and a rescan that differs make it
//                                              Counting.
// The restart takes the list of the last scan that ended (the start's own scan until the
// first rescan ends), and the folder that list was scanned from becomes the picture folder.
#include "ErrorPolicy.h"
#include "FolderScan.h"
#include "FolderScanWorker.h"
#include "MediaDevice.h"
#include "MusicPlayer.h"
#include "OpeningHoursWatch.h"
#include "TextList.h"
#include "Timer.h"
#include "TimerService.h"
#include "WallClock.h"

#include <QObject>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane {

// What the slide show stands on; the program passes the real desktop, tests doubles.
struct SlideShowServices {
    TimerService& timers;
    ErrorPolicy& errors;
    std::string settingsFileName;  // opt.ini, read at each event that needs it
    // The music's media layer, shared with the player's worker, which may outlive the
    // show when the device hangs; none: no sound device.
    std::shared_ptr<MediaDevice> media = nullptr;
    std::shared_ptr<DirectorySource> directories = nullptr;  // the folder scans' source; none: the real one, told to the failure log
    WallClock* wallClock = nullptr;  // the clock of the opening hours in opt.ini; none: always open
};

// A picture to show: its full path, and its position in the playlist. A position outside
// the playlist names no picture: the path is then the folder alone, which no load takes.
struct Slide {
    std::string path;
    std::int32_t position = 0;
    bool inPlaylist = false;
};

enum class FolderWatch { Idle, Counting, Stalled };

// Why the show is dark: it is open, the opening hours closed it, or it was closed from afar
// (the display switched off), which holds until the next boundary of the hours.
enum class DarkReason { None, Hours, FromAfar };

// When a step shows its picture: at once (a key, whose press is answered before the next
// event), or from the event loop, after the steps that came with it (commands from afar,
// which may come in bursts of hundreds): only the picture they lead to is loaded.
enum class StepShowing { Now, Gathered };

class SlideShow : public QObject {
    Q_OBJECT

public:
    // The cursor before the first picture: the next step starts the show over.
    static constexpr std::int32_t kBeforeStart = -1;
    // The advance timer's interval until the first tick reads qiehuan.
    static constexpr std::uint32_t kAdvanceIntervalMs = 3000;
    static constexpr std::uint32_t kRescanIntervalMs = 5000;
    // How long the rescan tick waits for its scan before it leaves the result to be
    // applied when it comes. Far above what a folder that answers takes (100,000
    // entries scan in about 70 ms), far below what a user notices as a stall.
    static constexpr std::chrono::milliseconds kRescanWaitBound{250};
    // How long starting the show waits for its scan (and for a rescan still in flight
    // before it); past it the playlist starts empty and the folder watch fills it.
    static constexpr std::chrono::milliseconds kShowScanWaitBound{2000};

    // The timers start counting at once; the opening hours are checked at once, and a
    // show made outside them starts closed.
    explicit SlideShow(SlideShowServices services);
    ~SlideShow() override;

    // The names shown, in order; a name is joined to the folder when it is shown.
    const TextList& Playlist() const { return playlist_; }
    const std::string& Folder() const { return folder_; }
    // The entry on show (or last tried); may lie outside a playlist that shrank.
    std::int32_t Cursor() const { return cursor_; }
    void SetCursor(std::int32_t cursor) { cursor_ = cursor; }
    // The full path of the entry at index: folder, "/", name (empty name outside the list).
    // A folder that already ends in "/" gives a doubled separator, which the file system
    // reads as one.
    std::string PathAt(std::int32_t index) const;

    // The folder as the last rescan found it, and the folder it was scanned from.
    const TextList& RescanList() const { return rescanList_; }
    const std::string& RescanFolder() const { return rescanFolder_; }
    FolderWatch Watch() const;
    std::int32_t RestartDelaySeconds() const { return restartDelaySeconds_; }  // daojs as read at the start

    // The picture folder fails: it does not answer (a rescan tick found the scan of an
    // earlier one, or of the start, still in flight), or the latest scan that ended could
    // not list it (gone, not a folder, no permission). An empty folder is no failure.
    bool FolderFailing() const { return folderHangs_ || folderUnread_; }

    bool IsOpen() const { return open_; }
    DarkReason WhyDark() const { return darkReason_; }
    bool IsPaused() const { return paused_; }

    // The timers, to be looked at.
    const Timer& AdvanceTimer() const { return *advanceTimer_; }
    const Timer& RescanTimer() const { return *rescanTimer_; }
    const Timer& RestartCountdown() const { return *restartCountdown_; }
    // The background music, played in a loop.
    MusicPlayer& Music() { return *music_; }

    // The full paths of the pictures the next tick (in the order the last tick read, or
    // opt.ini has before the first) and a key against that order would show.
    std::vector<std::string> LikelyNextPaths() const;

public slots:
    // Reads the settings, scans the picture folder into the playlist, and opens and
    // starts the music. Throws the conversion error of a daojs that is no integer, with
    // the playlist already taken.
    void Start();
    // One entry forward or back; nothing while the show is closed. The cursor moves at
    // once, so whatever comes next (a tick, a restart, another step) goes on from it; the
    // picture is shown as showing says. Gathered, the steps that come before the event
    // loop's next turn show one picture, the one the last of them leads to, unless
    // something else shows a picture first (a tick, a step shown now) or a restart or a
    // start comes, which drop it.
    void StepForward(StepShowing showing = StepShowing::Now);
    void StepBack(StepShowing showing = StepShowing::Now);
    // The advance timer's tick: reads qiehuan for the next interval and moves the cursor
    // by the two reads of biaozhi (TickStep), shown.
    void Advance();
    // Restarts the show on the list of the last rescan, from the folder it was scanned
    // from: the next step shows its first (or last) picture. The folder watch goes idle.
    void Restart();
    // Closing: no advance ticks, no steps, the music closed; the folder watch and the
    // restart countdown go on. Opening: the advance tick counting afresh (unless
    // paused), the music opened again and played from its beginning if it was open at
    // closing.
    // Close is the opening hours' closing: it also closes a show closed from afar for
    // the hours (their boundary takes over). CloseFromAfar closes an open show only: one
    // the hours closed stays closed by them.
    void Close();
    void CloseFromAfar();
    void Open();
    // Pausing stops the advance timer alone; steps still move the show. Resuming counts
    // a whole interval afresh, while the show is open.
    void Pause();
    void Resume();

    // The rescan timer's tick: scans picpath on the worker, waiting a moment for it.
    void Rescan();
    // The rest of a rescan once its scan has ended: the comparison with the playlist and
    // the arming of the countdown. Nothing when no scan result is waiting.
    void ApplyRescan();
    // A play of the music ended: it starts over when it ran to the end.
    void MusicEnded();
    // The window that receives the music's notices was made anew: notices of plays
    // requested before are lost.
    void LoseMusicNotices();

signals:
    // Start took a new playlist from picpath.
    void started();
    // The picture to show now, after each step, tick and start over.
    void slideChanged(const lumivane::Slide& slide);
    // The likely next pictures changed (a step, a tick, a restart, a start): they may be
    // decoded ahead (LikelyNextPaths).
    void likelyNextChanged();
    void restarted();
    void openChanged(bool open);
    // Why the show is dark changed while it stayed closed (from afar, then the hours).
    void darkReasonChanged(lumivane::DarkReason reason);
    void pausedChanged(bool paused);
    void folderWatchChanged(lumivane::FolderWatch watch);
    // What the music does (MusicPlayer::Condition) may have changed.
    void musicChanged();
    void folderFailingChanged(bool failing);

private:
    void showCursor();
    // Shows the slide of the gathered steps, if nothing showed a picture since.
    void showGathered();
    void stepShown(StepShowing showing);
    void closeFor(DarkReason reason);
    // Scans path into the playlist; whether the scan ended within its bound.
    bool scanForShow(const std::string& path);
    bool startScan(const std::string& path);
    // Arms the countdown with delay read at the start, telling a change of the watch.
    void armCountdown();
    void setCountdownOff();
    // Sets what the folder's scans found, telling a change of FolderFailing.
    void setFolderState(bool hangs, bool unread);
    void openMusic();
    void updateAdvanceTimer();
    std::string readSetting(std::string_view key) const;

    SlideShowServices services_;
    TextList playlist_;
    std::string folder_;
    std::int32_t cursor_ = kBeforeStart;
    TextList rescanList_;
    std::string rescanFolder_;
    std::string scanningFolder_;  // of the scan in flight or last ended
    std::int32_t restartDelaySeconds_ = 0;
    std::optional<std::string> nextTickOrder_;  // biaozhi as the last tick read it
    bool open_ = true;
    DarkReason darkReason_ = DarkReason::None;
    // The slide the gathered steps lead to, until it is shown or another picture is.
    std::optional<Slide> gatheredSlide_;
    bool gatheredShowQueued_ = false;
    bool paused_ = false;
    bool folderHangs_ = false;
    bool folderUnread_ = false;
    bool musicAtOpening_ = false;  // the music is to be opened and played at opening
    std::unique_ptr<FolderScanWorker> scanner_;
    std::unique_ptr<MusicPlayer> music_;
    std::unique_ptr<Timer> advanceTimer_;
    std::unique_ptr<Timer> rescanTimer_;
    std::unique_ptr<Timer> restartCountdown_;
    std::unique_ptr<OpeningHoursWatch> openingHours_;
};

} // namespace lumivane
