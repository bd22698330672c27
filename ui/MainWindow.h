#pragma once
// The main window: a borderless, always-on-top, full-screen backdrop with the slide view
// over it. The show lives in SlideShow; the window gives it its frame and screen, turns
// keys and the context menu into the show's commands, and shows what the show emits: the
// picture, loaded into the slide view and fitted, and the view hidden while closed.
#include "DisplaySleep.h"
#include "ErrorPolicy.h"
#include "FailureLog.h"
#include "PictureView.h"
#include "Prompts.h"
#include "ScreenWatch.h"
#include "SlideShow.h"
#include "TimerService.h"

#include <QWidget>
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
    ErrorPolicy& errors;
    std::string executablePath;  // full path of the running executable
    FailureLog* failures = nullptr;  // where pictures loaded and the screen are told; none: nowhere
    DisplaySleep* displaySleep = nullptr;  // what closing asks of the display; none: nothing
};

class MainWindow : public QWidget {
public:
    // How long the window manager is given to fit the full-screen window to its screen's
    // new geometry before the window asks for full screen anew (FollowScreen).
    static constexpr std::uint32_t kScreenSettleMs = 400;

    // The window shows show, which must outlive it.
    MainWindow(MainWindowServices services, SlideShow& show);
    ~MainWindow() override;

    // The settings dialog the settings action fills and shows; none: the action does nothing.
    void SetSettingsDialog(SettingsDialog* dialog) { settingsDialog_ = dialog; }
    // The hider of the resting pointer, told to hide it at closing; none: nothing.
    void SetIdlePointer(IdlePointer* pointer) { idlePointer_ = pointer; }

    QWidget* backdrop = nullptr;        // fills the client area; its size is the layout area
    PictureView* slideView = nullptr;   // the picture on show, fitted and centred
    QMenu* contextMenu = nullptr;       // on the window, the backdrop and the slide view
    QAction* settingsAction = nullptr;  // "设置"
    QAction* autostartAction = nullptr;
    QAction* autostartNoteAction = nullptr;  // a greyed note under it, inert
    QAction* menuSeparator = nullptr;
    QAction* exitAction = nullptr;      // "退出"

    // Starts the show, then shows the window: full screen until the first Escape, framed
    // and maximised after it. An error escaping the start goes to the error report, and
    // the window is shown all the same.
    void ShowWindow();
    // Gives the window its frame (title bar, system menu, minimise, maximise and close
    // boxes). The first call makes the window anew and runs ShowWindow again; later
    // calls change nothing.
    void ShowFramed();
    bool IsFramed() const { return framed_; }

    // Input: a key pressed (Qt key code), and the character it typed. The step keys step
    // the show; every key fits the slide again; Escape gives the window its frame.
    void HandleKeyDown(int qtKey);
    void HandleCharacter(char typed);

    // The context menu's actions.
    void OpenSettings();
    void AskToExit();
    void AddToAutostart();

    // The window's screen changed (ScreenWatch): tells the operator, then, while there is a
    // screen, fits the picture on show at once (drawn from what the view holds) and decodes
    // the likely next pictures ahead for the new size in place of those prepared for the
    // old one. The window manager gives the window its new size; a borderless window that
    // does not cover its screen kScreenSettleMs later asks for full screen anew. Until the
    // window has its new size, each change of its size fits the slide again. Once it has
    // it (or at the settle time, when it has another), the picture on show is read again
    // for the new screen, from the event loop after the fitted picture's repaint. The show
    // and the music go on as they were.
    void FollowScreen(const ScreenState& screen);
    // Fits the slide view to the picture it holds within the client area, centred.
    void FitSlide();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Loads the slide the show emits into the slide view and fits it. A picture that
    // fails leaves the view as it was and is told as the error policy says, and so is one
    // that shows but not quite as its file asks (a colour profile it could not use); a
    // slide outside the playlist names no picture, so nothing is told.
    void showSlide(const Slide& slide);
    // Closing: the slide view hidden over the backdrop, the display let sleep, the pointer
    // hidden; opening: the display woken, the slide view fitted and shown again with the
    // picture it held.
    void showOpen(bool open);
    // Starts decoding ahead the show's likely next pictures, fitted to the screen; a wrong
    // guess costs only that work.
    void prepareLikelyNext();
    // The client area the slide will be fitted into.
    QSize layoutArea() const;
    // The borderless window covers its screen, or is made full screen on it again.
    void coverScreen();
    bool coversScreen(const ScreenState& screen) const;

    void attachContextMenu(QWidget* widget);
    void connectMenuAction(QAction* action, std::function<void()> handler);

    MainWindowServices services_;
    SlideShow& show_;
    SettingsDialog* settingsDialog_ = nullptr;
    IdlePointer* idlePointer_ = nullptr;
    bool framed_ = false;
    std::optional<QSize> reshowSize_;  // the client size the re-show fitted to, until it changes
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
