#pragma once
// The platform timer with its exact arming rules:
//  - a new timer has Enabled true, Interval 1000 and no handler;
//  - it is armed exactly when Interval != 0, Enabled and a handler is attached, and then
//    runs its handler every Interval ms, periodically;
//  - setting Interval or Enabled to a different value stops the running count and, if
//    still armed, starts a full new count; setting the value already held does nothing;
//    attaching a handler always re-arms;
//  - an interval above 2147483647 ms is stored but never fires;
//  - a refused count throws TimerUnavailableError ("Not enough timers available"), the new
//    value staying stored with no count running;
//  - an error escaping the handler goes to onError (the default error report); the timer
//    stays armed, but while that report is open the timer's further ticks do not run the
//    handler, so reports never pile up;
//  - destroying the timer disarms it.
#include "TimerService.h"

#include <exception>
#include <functional>

namespace lumivane {

class Timer {
public:
    using ErrorHandler = std::function<void(const std::exception&)>;

    Timer(TimerService& service, ErrorHandler onError);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    std::uint32_t Interval() const { return intervalMs_; }
    void SetInterval(std::uint32_t intervalMs);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    void SetOnTimer(std::function<void()> handler);

    // True while a count runs (armed, and the platform accepted it).
    bool Counting() const { return countId_ != TimerService::kRefused; }

private:
    void rearm();
    void tick();

    TimerService& service_;
    ErrorHandler onError_;
    std::function<void()> handler_;
    std::uint32_t intervalMs_ = 1000;
    bool enabled_ = true;
    TimerService::CountId countId_ = TimerService::kRefused;
    bool reportOpen_ = false;
    bool* destroyed_ = nullptr;  // set while a tick runs, so a handler may delete its timer
};

} // namespace lumivane
