#pragma once
// Keeps the main window on its screen while the screen changes under it (ScreenWatch): a
// new size or scale, another screen, a moment without one. Each change is told to the
// operator; the window covers the new screen, and its picture is fitted, decoded ahead and
// read again for the new size. The show and the music are not touched.
#include "FailureLog.h"
#include "ScreenWatch.h"
#include "TimerService.h"

#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace lumivane {

class ScreenFollower {
public:
    // How long the window manager is given to fit the full-screen window to its screen's
    // new geometry before the window asks for full screen anew.
    static constexpr std::uint32_t kScreenSettleMs = 400;

    // What the follower has the window do for its picture and its state.
    struct WindowHooks {
        std::function<bool()> framed;               // maximised with a frame, not full screen
        std::function<void()> showAgain;            // shows the window maximised or full screen, as it is
        std::function<void()> fitSlide;             // fits the picture on show to the window's size now
        std::function<void()> prepareLikelyNext;    // decodes the likely next pictures ahead for it
        std::function<void()> readAgainForScreen;   // reads the picture on show again, from the event loop
    };

    // Follows window's screen from now on, and tells the screen it is on now at once.
    // window and timers must outlive the follower; failures none: nothing is told.
    ScreenFollower(QWidget& window, TimerService& timers, FailureLog* failures, WindowHooks hooks);
    ~ScreenFollower();
    ScreenFollower(const ScreenFollower&) = delete;
    ScreenFollower& operator=(const ScreenFollower&) = delete;

    // The window's size changed. Until the window has the size a change of screen gives
    // it, each new size fits the slide and has the next pictures prepared for it; once it
    // has it (or another, at the settle time), the picture is read again for the screen.
    void WindowResized();

private:
    // The window's screen changed: tells the operator, then, while there is a screen, fits
    // the picture on show at once (drawn from what the view holds) and decodes the likely
    // next pictures ahead for the new size in place of those prepared for the old one. The
    // window manager gives the window its new size; a borderless window that does not
    // cover its screen kScreenSettleMs later asks for full screen anew.
    void follow(const ScreenState& screen);
    // The borderless window covers its screen, or is made full screen on it again.
    void coverScreen();
    bool coversScreen(const ScreenState& screen) const;

    QWidget& window_;
    TimerService& timers_;
    FailureLog* failures_;
    WindowHooks hooks_;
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

} // namespace lumivane
