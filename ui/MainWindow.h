#pragma once
// The main window: a borderless, always-on-top, full-screen backdrop with the slide view
// over it. The show's state lives in SlideShow; the window reads the settings file at
// each event that needs it, runs the timers, fits the slide view and forwards input.
#include "DisplaySleep.h"
#include "FailureLog.h"
#include "FolderScanWorker.h"
#include "IniFile.h"
#include "MusicPlayer.h"
#include "OpeningHoursWatch.h"
#include "PictureView.h"
#include "Prompts.h"
#include "ScreenWatch.h"
#include "SlideShow.h"
#include "TextList.h"
#include "Timer.h"
#include "WallClock.h"

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;

namespace lumivane {

class IdlePointer;
class SettingsDialog;

// What the main window stands on; the program passes the real desktop, tests doubles.
struct MainWindowServices {
    TimerService& timers;
    Prompts& prompts;
    std::string executablePath;  // full path of the running executable
    // The music's media layer, shared with the player's worker, which may outlive the
    // window when the device hangs; none: no sound device.
    std::shared_ptr<MediaDevice> media = nullptr;
    FailureLog* failures = nullptr;  // where failed pictures, music and folders are told; none: nowhere
    std::shared_ptr<DirectorySource> directories = nullptr;  // the picture folder scans' source; none: the real one, told to failures
    WallClock* wallClock = nullptr;  // the clock of the opening hours in opt.ini; none: always open
    DisplaySleep* displaySleep = nullptr;  // what closing asks of the display; none: nothing
};

class MainWindow : public QWidget {
public:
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
    // How long the window manager is given to fit the full-screen window to its screen's
    // new geometry before the window asks for full screen anew (FollowScreen).
    static constexpr std::uint32_t kScreenSettleMs = 400;

    explicit MainWindow(MainWindowServices services);
    ~MainWindow() override;

    // The settings dialog the settings action fills and shows; none: the action does nothing.
    void SetSettingsDialog(SettingsDialog* dialog) { settingsDialog_ = dialog; }
    // The hider of the resting pointer, told to hide it at closing; none: nothing.
    void SetIdlePointer(IdlePointer* pointer) { idlePointer_ = pointer; }

    QWidget* backdrop = nullptr;        // fills the client area; its size is the layout area
    PictureView* slideView = nullptr;   // the picture on show, fitted and centred
    SlideShow slideShow;                // the playlist and the cursor
    TextList rescanList;                // the folder as the last rescan found it
    std::unique_ptr<MusicPlayer> music;  // the background music, played in a loop
    std::unique_ptr<Timer> advanceTimer;      // steps the show every qiehuan seconds
    std::unique_ptr<Timer> rescanTimer;       // rescans the picture folder
    std::unique_ptr<Timer> restartCountdown;  // daojs seconds after a change: the show restarts
    QMenu* contextMenu = nullptr;       // on the window, the backdrop and the slide view
    QAction* settingsAction = nullptr;  // "设置"
    QAction* autostartAction = nullptr;
    QAction* autostartNoteAction = nullptr;  // a greyed note under it, inert
    QAction* menuSeparator = nullptr;
    QAction* exitAction = nullptr;      // "退出"

    std::int32_t restartDelaySeconds = 0;  // daojs as read when the show started

    // Reads the settings, scans the picture folder into the playlist, fits the slide,
    // opens and starts the music and decodes the first tick's picture ahead.
    void StartShow();
    // Starts the show, then shows the window: full screen until the first Escape, framed
    // and maximised after it. An error escaping the start goes to the error report, and
    // the window is shown all the same.
    void ShowWindow();
    // Gives the window its frame (title bar, system menu, minimise, maximise and close
    // boxes). The first call makes the window anew and runs ShowWindow again; later
    // calls change nothing.
    void ShowFramed();
    bool IsFramed() const { return framed_; }

    // Input: a key pressed (Qt key code), and the character it typed.
    void HandleKeyDown(int qtKey);
    void HandleCharacter(char typed);

    // The timers' handlers.
    void OnAdvanceTick();
    void OnRescanTick();
    // The rest of a rescan tick, once its scan has ended: the comparison with the
    // playlist and the arming of the countdown. Nothing when no scan result is waiting.
    void ApplyRescan();
    void OnRestartCountdown();
    // A play of the music ended: it starts over when it ran to the end.
    void OnMusicNotice();
    // An open of the music that outlasted its wait failed later.
    void OnMusicOpenFailed(const std::string& reason);

    // Opening hours (OpeningHoursWatch, with a wall clock among the services). Closing:
    // no advance ticks, no step keys, the music closed, the slide view hidden over the
    // backdrop, the display let sleep, the pointer hidden; the folder watch, the restart
    // countdown and the context menu go on. Opening: the display woken, the slide view
    // shown again with the picture it held (the cursor where it was, or rewound by a
    // restart meanwhile), the advance tick counting afresh, the music opened again and
    // played from its beginning if it was open at closing.
    void CloseShow();
    void OpenShow();
    bool ShowOpen() const { return showOpen_; }

    // The context menu's actions.
    void OpenSettings();
    void AskToExit();
    void AddToAutostart();

    // The window's screen changed (ScreenWatch): tells the operator, then, while there is a
    // screen, reads the picture on show again for the new screen, fits it, and decodes the
    // likely next pictures ahead for the new size in place of those prepared for the old
    // one. The window manager gives the window its new size; a borderless window that does
    // not cover its screen kScreenSettleMs later asks for full screen anew. Until the
    // window has its new size, each change of its size fits the slide again. The show and
    // the music go on as they were.
    void FollowScreen(const ScreenState& screen);
    // Fits the slide view to the picture it holds within the client area, centred.
    void FitSlide();
    // The error report for an error no handler caught.
    void ReportError(const std::exception& error);

    std::string SettingsFileName() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Starts decoding ahead the picture that the next tick will load if the order stays
    // as the last tick read it (as opt.ini has it before the first tick), then the one a
    // step against that order loads; a wrong guess costs only that work.
    void PrepareLikelyNext();
    // The client area the slide will be fitted into.
    QSize layoutArea() const;
    // The borderless window covers its screen, or is made full screen on it again.
    void coverScreen();
    bool coversScreen(const ScreenState& screen) const;

    // Scans path into the playlist on the scan worker, waiting at most
    // kShowScanWaitBound; the playlist stays as it is past the bound.
    void ScanForShow(const std::string& path);

    // In a catch block: what the handler did not expect goes to the failure log, once per
    // handler and reason, and the handler carries on.
    void tellUnexpected(const char* handler) const;

    void attachContextMenu(QWidget* widget);
    void connectMenuAction(QAction* action, std::function<void()> handler);

    MainWindowServices services_;
    SettingsDialog* settingsDialog_ = nullptr;
    IdlePointer* idlePointer_ = nullptr;
    std::unique_ptr<FolderScanWorker> scanner_;
    std::unique_ptr<OpeningHoursWatch> openingHours_;
    bool showOpen_ = true;
    bool musicAtOpening_ = false;  // the music is to be opened and played at opening
    bool framed_ = false;
    std::optional<QSize> reshowSize_;  // the client size the re-show fitted to, until it changes
    std::optional<std::string> nextTickOrder_;  // biaozhi as the last tick read it
    // After a change of screen, the window's size then and the size it is to get (none:
    // any other), until it has it.
    struct SizeAfterScreenChange {
        QSize before;
        std::optional<QSize> size;
    };
    std::optional<SizeAfterScreenChange> sizeAfterScreenChange_;
    TimerService::CountId screenSettleCount_ = TimerService::kRefused;
    std::unique_ptr<ScreenWatch> screenWatch_;
};

// The caption of the main window: the title, six spaces, then the credit line.
QString MainWindowCaption();

} // namespace lumivane
