#pragma once
// Tells systemd that the program is up and alive, for a unit of Type=notify with a
// watchdog (packaging/lumivane.service): READY=1 once the main window shows, and
// WATCHDOG=1 every kPingIntervalMs from a count on the GUI thread's timers, so that a GUI
// thread stuck for longer than the unit's WatchdogSec gets the program restarted.
//
// The same count is the GUI thread's beat for others that tell whether the show is alive
// (the remote control's availability): OnBeat.
//
// Only where systemd asked for it, that is where NOTIFY_SOCKET is set when the object is
// made, are notifications sent; without it and without a beat's listener it keeps no
// timer. A count the timers refuse means no pings: systemd then restarts the program,
// which is what a program that cannot keep a timer needs.
#include "TimerService.h"

#include <cstdint>
#include <functional>

namespace lumivane {

class ServiceWatchdog {
public:
    static constexpr std::uint32_t kPingIntervalMs = 10000;

    explicit ServiceWatchdog(TimerService& timers);
    ~ServiceWatchdog();
    ServiceWatchdog(const ServiceWatchdog&) = delete;
    ServiceWatchdog& operator=(const ServiceWatchdog&) = delete;

    // The main window shows: READY=1, the first time only.
    void WindowShown();
    // systemd asked for notifications.
    bool Active() const { return active_; }
    // beat is called at every ping's time, on the GUI thread, from then on (with or
    // without systemd); none: no longer, and without systemd no timer.
    void OnBeat(std::function<void()> beat);

private:
    void updateCount();

    TimerService& timers_;
    const bool active_;
    TimerService::CountId pings_ = TimerService::kRefused;
    std::function<void()> beat_;
    bool toldReady_ = false;
};

} // namespace lumivane
