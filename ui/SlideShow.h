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
    // One entry forward or back, shown; nothing while the show is closed.
    void StepForward();
    void StepBack();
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
    void Close();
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
    void pausedChanged(bool paused);
    void folderWatchChanged(lumivane::FolderWatch watch);
    // What the music does (MusicPlayer::Condition) may have changed.
    void musicChanged();
    void folderFailingChanged(bool failing);

private:
    void showCursor();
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
