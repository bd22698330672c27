#include "IdlePointer.h"

#include <QApplication>
#include <QEvent>
#include <QWindow>

namespace lumivane {

IdlePointer::IdlePointer(QWidget* window, TimerService& timers) : window_(window), timers_(timers)
{
    // Pointer events reach the window's native window whatever widget lies under the
    // pointer and whether or not it tracks the mouse; the application's filter sees them
    // there, and sees other windows being shown.
    qApp->installEventFilter(this);
    reveal();
}

IdlePointer::~IdlePointer()
{
    qApp->removeEventFilter(this);
    timers_.stop(count_);
    if (window_ && hidden_)
        window_->unsetCursor();
}

void IdlePointer::reveal()
{
    if (hidden_ && window_)
        window_->unsetCursor();
    hidden_ = false;
    timers_.stop(count_);
    count_ = timers_.start(kHideAfterMs, [this] { countdownEnded(); });
}

void IdlePointer::HideNow() { countdownEnded(); }

void IdlePointer::countdownEnded()
{
    timers_.stop(count_);
    count_ = TimerService::kRefused;
    if (!window_)
        return;
    // While a menu or a modal window is open the pointer stays, over every window.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        reveal();
        return;
    }
    // Set on the window alone: its child widgets take it from there, other windows never do.
    window_->setCursor(Qt::BlankCursor);
    hidden_ = true;
}

bool IdlePointer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::Enter:
        if (window_ && watched == window_->windowHandle())
            reveal();
        break;
    case QEvent::Show:
        if (watched != window_ && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            reveal();
        break;
    default:
        break;
    }
    return false;
}

} // namespace lumivane
