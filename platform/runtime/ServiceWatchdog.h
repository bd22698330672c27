#pragma once
// Tells systemd that the program is up and alive, for a unit of Type=notify with a
// watchdog (packaging/lumivane.service): READY=1 once the main window shows, and
// WATCHDOG=1 every kPingIntervalMs from a count on the GUI thread's timers, so that a GUI
// thread stuck for longer than the unit's WatchdogSec gets the program restarted.
//
// Only where systemd asked for it, that is where NOTIFY_SOCKET is set when the object is
// made; elsewhere it does nothing and keeps no timer. A count the timers refuse means no
// pings: systemd then restarts the program, which is what a program that cannot keep a
// timer needs.
#include "TimerService.h"

#include <cstdint>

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

private:
    TimerService& timers_;
    const bool active_;
    TimerService::CountId pings_ = TimerService::kRefused;
    bool toldReady_ = false;
};

} // namespace lumivane
