#pragma once
// The main window: a borderless, always-on-top, full-screen backdrop with the slide view
// over it. The show lives in SlideShow; the window gives it its frame, turns keys into the
// show's commands, and shows what the show emits: the picture, loaded into the slide view
// and fitted, and the view hidden while closed. It keeps to its screen (ScreenFollower)
// and has a context menu (ContextMenu) on the window, the backdrop and the slide view.
#include "ClipPlayer.h"
#include "ClipView.h"
#include "DisplaySleep.h"
#include "FadeTiming.h"
#include "ErrorPolicy.h"
#include "FailureLog.h"
#include "PictureView.h"
#include "Prompts.h"
#include "SlideShow.h"
#include "TimerService.h"

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumivane {

class ContextMenu;
class IdlePointer;
class ScreenFollower;
class SettingsDialog;
class SlideFader;

// What the main window stands on; the program passes the real desktop, tests doubles.
struct MainWindowServices {
    TimerService& timers;
    Prompts& prompts;
    ErrorPolicy& errors;
    std::string executablePath;  // full path of the running executable
    FailureLog* failures = nullptr;  // where pictures loaded and the screen are told; none: nowhere
    DisplaySleep* displaySleep = nullptr;  // what closing asks of the display; none: nothing
    // Plays the clips among the slides; it must outlive the window. None: every clip fails
    // as one that cannot be played.
    ClipPlayer* clips = nullptr;
};

// Its widgets and the menu's actions carry object names: "backdrop" (fills the client
// area; its size is the layout area), "slideView" (the picture on show, fitted and
// centred), "clipView" (the clip on show, fitted and centred likewise, over the slide
// view), "contextMenu" with "settings", "autostart", "autostartNote", "separator" and
// "exit".
class MainWindow : public QWidget {
public:
    // The window shows show, which must outlive it.
    MainWindow(MainWindowServices services, SlideShow& show);
    ~MainWindow() override;

    // The settings dialog the settings action fills and shows; none: the action does nothing.
    void SetSettingsDialog(SettingsDialog* dialog);
    // The same, made when first needed (ContextMenu::SetSettingsDialogSource).
    void SetSettingsDialogSource(std::function<SettingsDialog*()> make);
    // The hider of the resting pointer, told to hide it at closing; none: nothing.
    void SetIdlePointer(IdlePointer* pointer) { idlePointer_ = pointer; }

    // Starts the show, then shows the window: full screen until the first Escape, framed
    // and maximised after it. An error escaping the start goes to the error report, and
    // the window is shown all the same.
    void ShowWindow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The step keys (Left and F1 back, Right and F2 forward) step the show, whatever
    // modifiers are held; the slide the show emits is fitted as it is shown. Escape gives
    // the window its frame and fits the slide; every other key fits the slide again.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Gives the window its frame (title bar, system menu, minimise, maximise and close
    // boxes). The first call makes the window anew and runs ShowWindow again; later
    // calls change nothing.
    void showFramed();
    // Shows the window as it is now: maximised with its frame, or full screen without.
    void showInItsState();
    // Loads the slide the show emits into the slide view and fits it. A picture that
    // fails leaves the view as it was and is told as the error policy says, and so is one
    // that shows but not quite as its file asks (a colour profile it could not use); a
    // slide outside the playlist names no picture, so nothing is told.
    void showSlide(const Slide& slide);
    // A clip's slide: the clip played, fitted as a picture is. Its first frame takes the
    // place of what was on screen (until then that stays); its last stays until the next
    // picture is drawn. A clip that cannot be played is told as a picture that cannot be
    // loaded, and the show hears of its end or failure.
    void playClip(const Slide& slide);
    void showClipFrame(const ClipFrame& frame);
    // Fits the clip view to the clip's own size within the client area, centred.
    void fitClip();
    void clipFailed(const std::string& reason);
    // The clip view hidden, its frame let go, and the slide view shown (when open).
    void hideClip();
    // Writes what the play cost to standard error, when LUMIVANE_CLIP_STATS is set.
    void tellClipStats(const std::string& path, const ClipPlayStats& stats);
    // Closing: the slide view hidden over the backdrop, the display let sleep, the pointer
    // hidden; opening: the display woken, the slide view fitted and shown again with the
    // picture it held.
    void showOpen(bool open);
    // Starts decoding ahead the show's likely next pictures, fitted to the screen; a wrong
    // guess costs only that work.
    void prepareLikelyNext();
    // The client area the slide will be fitted into.
    QSize layoutArea() const;
    // Fits the slide view to the picture it holds within the client area, centred. A fade
    // running over other bounds stops.
    void fitSlide();
    // Fades from the picture from at fromBounds (a null image: the backdrop) to the one the
    // slide view holds now, where fades can be drawn; the first time they cannot, it is told.
    // Without a fade the view shows its picture at once, as it always does.
    void startFade(QImage from, QRect fromBounds, double seconds, std::chrono::steady_clock::time_point requested);
    // A fade ended: judged for the pacing rules (FadeTiming.h), and its figures told when
    // LUMIVANE_FADE_STATS is set (for the benchmarks).
    void fadeEnded(bool completed, const std::vector<double>& frameIntervalsMs, double framePeriodMs,
        double firstFrameMs, double cpuMs);

    MainWindowServices services_;
    SlideShow& show_;
    QWidget* backdrop_ = nullptr;
    PictureView* slideView_ = nullptr;
    ClipView* clipView_ = nullptr;
    bool clipShown_ = false;  // the clip view is on screen in place of the slide view
    std::string clipPath_;    // of the clip played last
    QSize clipSize_;          // its own size, for the fit
    ContextMenu* contextMenu_ = nullptr;
    IdlePointer* idlePointer_ = nullptr;
    bool framed_ = false;
    std::optional<QSize> reshowSize_;  // the client size the re-show fitted to, until it changes
    std::unique_ptr<ScreenFollower> screenFollower_;
    // The fades between pictures (guodu): made at the first fade, and anew after the window
    // was made anew.
    std::unique_ptr<SlideFader> fader_;
    FadePacing fadePacing_;
    bool fadeUnavailableTold_ = false;
    bool fadeStats_ = false;
};

// The caption of the main window: the title, six spaces, then the credit line.
QString MainWindowCaption();

} // namespace lumivane
