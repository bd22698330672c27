#pragma once
// The slide show: the show's state and rules, apart from the widgets that draw it. It owns
// the playlist, the folder its names are in and the cursor on it; the advance timer and its
// reads of qiehuan and biaozhi; the folder watch; the music loop; open and closed, and why
// it is dark. Every command (a key, a command from afar) comes in through Do; the opening
// hours call Close and Open, the slots Do's display commands share. It emits what should be
// on screen and each change of its state, and the main window shows it.
//
// Why the show is dark (WhyDark): the opening hours closed it, or it was closed from afar
// (display off). Dark from afar holds until the hours' next boundary; at that boundary the
// hours decide: a closing makes it dark by the hours, an opening opens it. A display
// switched on from afar opens the show at once, also one the hours closed.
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
//
// Programmes ([jiemu], OpeningHours.h): the show owns the programme in force, which the
// hours' watch tells it at each whole minute. Its folder and music are the ones in force
// (outside every programme, picpath and musicpath): the start, the folder watch and so a
// restart take that folder. When another programme comes into force after the start, the
// show scans its folder and starts on it at once, from its first picture in the order
// biaozhi gives, shown while the picture before stays on screen until it is loaded; the
// advance counts a whole interval afresh. The music changes only when it is another file
// (from its beginning), and stops when the programme has none. Closed, the switch is made
// in the dark and the first picture shows at opening.
#include "Command.h"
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
// A slide may be a video clip (its name's extension is a clip's, IsClipName), played with
// its own sound or silent ([neirong] shengyin as read when it comes).
struct Slide {
    std::string path;
    std::int32_t position = 0;
    bool inPlaylist = false;
    // How long the picture fades in over the one before, in seconds; 0: it cuts. Only
    // the changes the show makes by itself fade (FadeSeconds).
    double fadeSeconds = 0;
    bool clip = false;
    bool clipSound = false;
};

enum class FolderWatch { Idle, Counting, Stalled };

// Why the show is dark: it is open, the opening hours closed it, or it was closed from afar
// (the display switched off), which holds until the next boundary of the hours.
enum class DarkReason { None, Hours, FromAfar };

// When a step shows its picture: at once (a key, whose press is answered before the next
// event), or from the event loop, after the steps that came with it (commands from afar,
// which may come in bursts of hundreds): only the picture they lead to is loaded.
enum class StepShowing { Now, Gathered };

// How a timer of the show stands.
struct TimerSnapshot {
    bool enabled = false;
    bool counting = false;  // an interval is being counted
    std::uint32_t intervalMs = 0;
};

// The show's whole state at one moment, to be read (SlideShow::Snapshot).
struct ShowSnapshot {
    TextList playlist;    // the names shown, in order; a name is joined to the folder when shown
    std::string folder;
    std::int32_t cursor = 0;  // the entry on show (or last tried); may lie outside a playlist that shrank
    TextList rescanList;      // the folder as the last scan that ended found it
    std::string rescanFolder;  // the folder that list was scanned from
    FolderWatch watch = FolderWatch::Idle;
    std::int32_t restartDelaySeconds = 0;  // daojs as read at the start
    bool open = true;
    DarkReason whyDark = DarkReason::None;
    bool paused = false;
    bool folderFailing = false;
    TimerSnapshot advanceTimer;
    TimerSnapshot rescanTimer;
    TimerSnapshot restartCountdown;
    std::string musicFile;  // the music in force, as read at the start or the programme's switch
    std::string programme;  // the name of the programme in force, or kNoProgrammeName
    bool musicDeviceOpen = false;
    bool musicOpening = false;
    PlayOutcome musicLastOutcome = PlayOutcome::Completed;
    bool clipOnShow = false;  // a clip's slide is on show and has not ended
    bool musicPausedForClip = false;
};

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

    // The whole state, copied (the playlist with it).
    ShowSnapshot Snapshot() const;

    // What the windows and the remote control read at each change, without a copy.
    bool IsOpen() const { return open_; }
    DarkReason WhyDark() const { return darkReason_; }
    bool IsPaused() const { return paused_; }
    // The folder the playlist's names are in (empty before the start).
    const std::string& Folder() const { return folder_; }
    // The picture folder fails: it does not answer (a rescan tick found the scan of an
    // earlier one, or of the start, still in flight), or the latest scan that ended could
    // not list it (gone, not a folder, no permission). An empty folder is no failure.
    bool FolderFailing() const { return folderHangs_ || folderUnread_; }
    std::int32_t PictureCount() const { return static_cast<std::int32_t>(playlist_.size()); }
    // The music as the player has it now: "off" (none named, or the show closed),
    // "opening", "playing", or "failing: <why>" (a lost sound output being tried again
    // included). musicChanged tells when it may have changed.
    std::string MusicText() const;
    // The name of the programme in force, or kNoProgrammeName ("canshu") outside every one.
    std::string ProgrammeName() const;
    // The crossfade's length, guodu as read at the start (0: the pictures cut). The slides
    // of a tick, of a programme's switch and of the opening carry it; those of keys and
    // commands from afar cut.
    double FadeSeconds() const { return fadeSeconds_; }

    // The music's player, for its worker to be waited for or ended (tests settle on it);
    // what it does is read from Snapshot and MusicText.
    MusicPlayer& Music() { return *music_; }

    // A clip's slide is on show, playing: the advance timer waits for its end.
    bool ClipOnShow() const { return clipOnShow_; }

    // The full paths of the pictures the next tick (in the order the last tick read, or
    // opt.ini has before the first) and a key against that order would show.
    std::vector<std::string> LikelyNextPaths() const;
    // The slide the next tick (or a clip's end) would show, when it is a clip: it may be
    // made ready to play ahead.
    std::optional<Slide> LikelyNextClip() const;

public slots:
    // Carries out a command, whoever sends it:
    //   Next, Previous  StepForward, StepBack, shown as showing says.
    //   GoTo n          the cursor on entry n - 1 (as the remote's position counts, in
    //                   either order), shown as showing says; nothing while closed. A
    //                   number the playlist has no entry for is one line to the failure log
    //                   and nothing else.
    //   Restart         Restart, and its first picture shown at once (not at the next tick:
    //                   the one who asked sees it); nothing more while closed.
    //   Pause, Resume   Pause, Resume.
    //   DisplayOff      CloseFromAfar.
    //   DisplayOn       Open, the slot the hours' opening calls.
    void Do(const lumivane::Command& command, lumivane::StepShowing showing = lumivane::StepShowing::Now);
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
    // Clips. A clip's slide has no interval: the advance timer stops when it comes and
    // its end is the tick (ClipEnded: the show steps on at once, unless paused, and the
    // next slide gets a whole interval from there). A clip that cannot be played
    // (ClipFailed) is left like a picture that cannot be loaded: the slide before stays,
    // and a whole interval counts from the failure. A step, a restart's first picture or
    // a closing leave the clip at once; the advance timer then counts afresh. A clip with
    // its own sound pauses the music while it is on show, and the music resumes where it
    // paused when it ends or is left. Calls for a clip not on show do nothing.
    void ClipEnded();
    void ClipFailed();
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
    // What the music does (MusicPlayer::Condition) may have changed.
    void musicChanged();
    void folderFailingChanged(bool failing);
    // Another programme came into force (ProgrammeName may say the same name, with its
    // folder or music edited).
    void programmeChanged();

private:
    // The full path of the entry at index: folder, "/", name (empty name outside the list).
    // A folder that already ends in "/" gives a doubled separator, which the file system
    // reads as one.
    std::string PathAt(std::int32_t index) const;
    FolderWatch watch() const;
    void goTo(std::int32_t number, StepShowing showing);
    // Emits the slide at the cursor, fading in when the show changes it by itself.
    enum class Change { Cut, ByShow };
    void showCursor(Change change = Change::Cut);
    // Reads guodu into fadeSeconds_, telling a value that cannot be read.
    void readFade(const IniFile& ini);
    // The slide of the entry at index.
    Slide slideAt(std::int32_t index) const;
    // Emits slide as the one on show, entering or leaving a clip's slide.
    void emitSlide(const Slide& slide);
    // A clip's slide is no longer on show (it ended, failed, was left or the show closed).
    void leaveClip();
    // Shows the slide of the gathered steps, if nothing showed a picture since.
    void showGathered();
    void stepShown(StepShowing showing);
    void closeFor(DarkReason reason);
    // Scans path into the playlist; whether the scan ended within its bound.
    bool scanForShow(const std::string& path);
    bool startScan(const std::string& path);
    // Arms the countdown with the delay read at the start.
    void armCountdown();
    void setCountdownOff();
    // Sets what the folder's scans found, telling a change of FolderFailing.
    void setFolderState(bool hangs, bool unread);
    void openMusic();
    void updateAdvanceTimer();
    std::string readSetting(std::string_view key) const;
    // The folder and the music of the programme in force, or picpath and musicpath.
    std::string folderInForce(const IniFile& ini) const;
    std::string musicInForce(const IniFile& ini) const;
    // The programme the hours' watch holds now comes into force.
    void takeProgramme();
    // The cursor on the first picture in the order biaozhi gives.
    void cursorToFirst(const IniFile& ini);

    SlideShowServices services_;
    TextList playlist_;
    std::string folder_;
    std::int32_t cursor_ = kBeforeStart;
    TextList rescanList_;
    std::string rescanFolder_;
    std::string scanningFolder_;  // of the scan in flight or last ended
    std::int32_t restartDelaySeconds_ = 0;
    double fadeSeconds_ = 0;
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
    bool started_ = false;         // Start has run: a programme's switch scans its folder
    bool firstAtOpening_ = false;  // a switch while closed: its first picture shows at opening
    bool clipOnShow_ = false;
    bool musicPausedForClip_ = false;
    std::optional<Programme> programme_;
    std::unique_ptr<FolderScanWorker> scanner_;
    std::unique_ptr<MusicPlayer> music_;
    std::unique_ptr<Timer> advanceTimer_;
    std::unique_ptr<Timer> rescanTimer_;
    std::unique_ptr<Timer> restartCountdown_;
    std::unique_ptr<OpeningHoursWatch> openingHours_;
};

} // namespace lumivane
