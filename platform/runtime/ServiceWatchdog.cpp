/*
 * Sends systemd its keep-alive pings from a repeating count that lives as long as the object, and
 * its readiness message once. Without NOTIFY_SOCKET at construction, neither is sent.
 */
#include "ServiceWatchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace lumivane {

ServiceWatchdog::ServiceWatchdog(TimerService& timers)
    : timers_(timers), active_(std::getenv("NOTIFY_SOCKET") != nullptr)
{
    if (active_)
        pings_ = timers_.start(kPingIntervalMs, [] { sd_notify(0, "WATCHDOG=1"); });
}

ServiceWatchdog::~ServiceWatchdog()
{
    if (pings_ != TimerService::kRefused)
        timers_.stop(pings_);
}

void ServiceWatchdog::WindowShown()
{
    if (!active_ || toldReady_)
        return;
    toldReady_ = true;
    sd_notify(0, "READY=1");
}

} // namespace lumivane
