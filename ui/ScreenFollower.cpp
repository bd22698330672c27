#include "ScreenFollower.h"

#include "WaylandRegistry.h"

#include <QWidget>

namespace lumivane {

ScreenFollower::ScreenFollower(QWidget& window, TimerService& timers, FailureLog* failures, WindowHooks hooks)
    : window_(window), timers_(timers), failures_(failures), hooks_(std::move(hooks))
{
    // The screen the window starts on is told once, then every change of it.
    screenWatch_ = std::make_unique<ScreenWatch>(&window_, [this](const ScreenState& screen) { follow(screen); });
    if (failures_)
        failures_->Note(ScreenReport(screenWatch_->State()));
}

ScreenFollower::~ScreenFollower()
{
    // No change of screen is followed any more.
    screenWatch_.reset();
    timers_.stop(screenSettleCount_);
}

void ScreenFollower::WindowResized()
{
    if (!sizeAfterScreenChange_)
        return;
    hooks_.fitSlide();
    hooks_.prepareLikelyNext();
    const SizeAfterScreenChange& awaited = *sizeAfterScreenChange_;
    if (awaited.size ? window_.size() == *awaited.size : window_.size() != awaited.before) {
        sizeAfterScreenChange_.reset();
        hooks_.readAgainForScreen();
    }
}

void ScreenFollower::follow(const ScreenState& screen)
{
    if (failures_)
        failures_->Note(ScreenReport(screen));
    // Without a screen there is nothing to cover; the window waits for one.
    if (!screen.Usable())
        return;
    // Qt takes the native window away when it moves the window to a screen of another
    // display, and leaves showing it again to the program. The widget still counts as
    // shown then, so it is hidden first, or showing it would do nothing.
    if (!window_.isVisible()) {
        window_.hide();
        hooks_.showAgain();
    }
    // The window manager fits a full-screen or maximised window to its screen's new
    // geometry itself; where none does, the window asks for full screen anew.
    timers_.stop(screenSettleCount_);
    screenSettleCount_ = timers_.start(kScreenSettleMs, [this] { coverScreen(); });
    // The picture held is fitted and drawn at once; it is read again for the new screen
    // once the window has its new size (or is left as it is), as that read may wait for a
    // share that hangs.
    hooks_.fitSlide();
    hooks_.prepareLikelyNext();
    // The borderless window is to cover the screen; the size of the maximised window is
    // the window manager's to choose.
    const std::optional<QSize> coverSize =
        hooks_.framed() ? std::nullopt : std::optional<QSize>(screen.geometry.size());
    sizeAfterScreenChange_.reset();
    if (coverSize != window_.size())
        sizeAfterScreenChange_ = SizeAfterScreenChange{window_.size(), coverSize};
    else
        hooks_.readAgainForScreen();
}

void ScreenFollower::coverScreen()
{
    timers_.stop(screenSettleCount_);
    screenSettleCount_ = TimerService::kRefused;
    const ScreenState& screen = screenWatch_->State();
    if (!screen.Usable())
        return;
    if (hooks_.framed() || !window_.isVisible() || coversScreen(screen)) {
        // No new size to wait for (a window manager may have given the window another
        // size than the one awaited).
        hooks_.readAgainForScreen();
        return;
    }
    // Qt drops the full-screen state of a window given a geometry: that is asked for
    // again, and with a window manager the full-screen window takes its screen's
    // geometry as it is now.
    window_.setWindowState(window_.windowState() & ~Qt::WindowFullScreen);
    window_.setGeometry(screen.geometry);
    window_.showFullScreen();
}

bool ScreenFollower::coversScreen(const ScreenState& screen) const
{
    // A Wayland client is never told where its window lies, only its size.
    if (OnWayland())
        return window_.size() == screen.geometry.size();
    return window_.geometry() == screen.geometry;
}

} // namespace lumivane
