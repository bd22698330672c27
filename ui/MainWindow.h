#pragma once
// The main window: a borderless, always-on-top, full-screen backdrop with the slide view
// over it. Each handler does its whole job inline, in the order of its steps.
#include "FailureLog.h"
#include "FolderScanWorker.h"
#include "IniFile.h"
#include "MusicPlayer.h"
#include "PictureView.h"
#include "Prompts.h"
#include "TextList.h"
#include "Timer.h"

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

// What the main window stands on; the program passes the real desktop, tests doubles.
struct MainWindowServices {
    TimerService& timers;
    Prompts& prompts;
    std::string executablePath;  // full path of the running executable
    MediaDevice* media = nullptr;  // the music's media layer; none: no sound device
    FailureLog* failures = nullptr;  // where failed pictures, music and folders are told; none: nowhere
    std::shared_ptr<DirectorySource> directories = nullptr;  // the picture folder scans' source; none: the real one, told to failures
};

class MainWindow : public QWidget {
public:
    static constexpr std::uint32_t kAdvanceIntervalMs = 3000;   // Timer1 as created
    static constexpr std::uint32_t kRescanIntervalMs = 5000;    // Timer2, never changed
    // How long the rescan tick waits for its scan before it leaves the result to be
    // applied when it comes. Far above what a folder that answers takes (100,000
    // entries scan in about 70 ms), far below what a user notices as a stall.
    static constexpr std::chrono::milliseconds kRescanWaitBound{250};
    // How long the show handler waits for its scan (and for a rescan still in flight
    // before it); past it the playlist starts empty and the folder watch fills it.
    static constexpr std::chrono::milliseconds kShowScanWaitBound{2000};

    explicit MainWindow(MainWindowServices services);
    ~MainWindow() override;

    // Components, in their stored order.
    QWidget* Image3 = nullptr;      // the backdrop; its size is the layout area
    PictureView* Image1 = nullptr;  // the slide view; its Tag is the slide cursor
    TextList Memo1;                 // the playlist
    TextList Memo2;                 // the rescan list
    std::unique_ptr<MusicPlayer> MediaPlayer1;  // the background music, hidden
    std::unique_ptr<Timer> Timer1;
    std::unique_ptr<Timer> Timer2;
    std::unique_ptr<Timer> Timer3_jiange;
    QMenu* PopupMenu1 = nullptr;    // context menu of the window, Image3 and Image1
    QAction* N1 = nullptr;          // "设置"
    QAction* N4 = nullptr;          // add to autostart
    QAction* N6 = nullptr;          // a greyed note, inert
    QAction* N2 = nullptr;          // separator
    QAction* N3 = nullptr;          // "退出"

    // Run-time values beside the window.
    std::string pictureFolder;        // picpath as taken at the last show
    std::int32_t reloadDelay = 0;     // whole seconds, from daojs

    // Handlers.
    void FormCreate();
    void FormResize();
    void FormShow();
    void FormKeyDown(std::uint16_t key, Qt::KeyboardModifiers shift);
    void FormKeyPress(char& key);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3_jiangeTimer();
    // The rest of a rescan tick, once its scan has ended: the comparison with the
    // playlist and the arming of the countdown. Nothing when no scan result is waiting.
    void ApplyRescan();
    void MediaPlayer1Notify();
    // Settings: fills Form2's five fields from opt.ini, then shows it modally.
    void N1Click();
    void N3Click();
    void N4Click();

    // The layout step shared by several handlers; throws when the picture has no width.
    void FitSlide();
    // Loads picture folder + "/" + the entry under the cursor into Image1; never throws.
    void LoadSlide();

    // The platform's show path: FormShow runs first, an error escaping it goes to the
    // default error report, and the window becomes visible all the same.
    void ShowMainWindow();
    // Border style: none from the start, single (a fixed frame with title bar, system
    // menu, minimise, maximise and close boxes) from the first call on. The first call
    // makes the window anew: FormShow runs again through the show path, then the window
    // is shown maximised with its frame. Later calls change nothing.
    void SetBorderStyleSingle();
    bool BorderStyleSingle() const { return borderStyleSingle_; }
    // The default error report for an error no handler caught.
    void HandleException(const std::exception& error);

    std::string SettingsFileName() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Starts decoding ahead the picture that the next tick will load if the order stays
    // as the last tick read it (as opt.ini has it before the first tick), then the one a
    // step against that order loads; a wrong guess costs only that work.
    void PrepareNextSlide();
    // The client area the slide will be fitted into.
    QSize layoutArea() const;

    // ScanPictureFolder of path into Memo1 on the scan worker, waiting at most
    // kShowScanWaitBound; the playlist stays as it is past the bound.
    void ScanForShow(const std::string& path);

    void attachPopupMenu(QWidget* control);
    void connectMenuEntry(QAction* action, std::function<void()> handler);

    MainWindowServices services_;
    std::unique_ptr<FolderScanWorker> scanner_;
    bool borderStyleSingle_ = false;
    std::optional<QSize> reshowSize_;  // the client size the re-show fitted to, until it changes
    std::optional<std::string> nextTickOrder_;  // biaozhi as the last tick read it
};

// The program-wide reference to the one main window.
extern MainWindow* Form1;

// The caption of the main window: the title, six spaces, then the credit line.
QString MainWindowCaption();

} // namespace lumivane
