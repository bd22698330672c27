#pragma once
// The wall clock: the date and time the system shows, which can be set (by hand, by
// network time arriving on a board without a real-time clock) and can stand still
// across a suspend, unlike the steady clock the timers count on. The program uses the
// system's; tests use one they move by hand.
#include <chrono>
#include <functional>
#include <memory>

namespace lumivane {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
    // From now on onJump runs on the GUI thread, from the event loop, soon after each
    // time the wall clock is set rather than running on (also after a resume from
    // suspend). One watcher at a time: a new one replaces the last, an empty one ends the
    // watch. Where jumps cannot be seen as they happen, onJump is never called, and only
    // a later look at Now() tells.
    virtual void WatchJumps(std::function<void()> onJump) = 0;
};

// CLOCK_REALTIME. Jumps come from a timerfd armed on that clock with
// TFD_TIMER_CANCEL_ON_SET, which the kernel cancels whenever the clock is set and on
// resume, read through a QSocketNotifier: WatchJumps needs the Qt application object.
std::unique_ptr<WallClock> MakeSystemWallClock();

} // namespace lumivane
