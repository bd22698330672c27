#pragma once
// Hides the mouse pointer over a window (and the widgets in it) once the mouse has not
// moved there for kHideAfterMs, and shows it again at the first movement, click or wheel
// turn. Other windows of the program (menus, dialogs, message boxes, choosers) keep
// their own pointer: opening one shows the pointer again, and it is not hidden while a
// pop-up or a modal window is open.
#include "TimerService.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>

namespace lumivane {

class IdlePointer final : public QObject {
public:
    static constexpr std::uint32_t kHideAfterMs = 3000;

    // Watches window from now on; the countdown starts at once.
    IdlePointer(QWidget* window, TimerService& timers);
    ~IdlePointer() override;
    IdlePointer(const IdlePointer&) = delete;
    IdlePointer& operator=(const IdlePointer&) = delete;

    // Hides the pointer now, as if the mouse had rested (not while a menu or a modal
    // window is open); the next movement shows it again.
    void HideNow();
    bool Hidden() const { return hidden_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shows the pointer and counts kHideAfterMs afresh.
    void reveal();
    void countdownEnded();

    QPointer<QWidget> window_;
    TimerService& timers_;
    TimerService::CountId count_ = TimerService::kRefused;
    bool hidden_ = false;
};

} // namespace lumivane
