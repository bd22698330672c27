/*
 * Keeps a single repeating timer count for both the systemd pings and the beat listener; the
 * constructor and OnBeat let updateCount start or stop it as either need comes or goes.
 */
#include "ServiceWatchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <utility>

namespace lumivane {

ServiceWatchdog::ServiceWatchdog(TimerService& timers)
    : timers_(timers), active_(std::getenv("NOTIFY_SOCKET") != nullptr)
{
    updateCount();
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

void ServiceWatchdog::OnBeat(std::function<void()> beat)
{
    beat_ = std::move(beat);
    updateCount();
}

void ServiceWatchdog::updateCount()
{
    const bool wanted = active_ || beat_;
    if (wanted && pings_ == TimerService::kRefused) {
        // The tick looks up beat_ each time, so OnBeat can replace the listener without restarting
        // the count.
        pings_ = timers_.start(kPingIntervalMs, [this] {
            if (active_)
                sd_notify(0, "WATCHDOG=1");
            if (beat_)
                beat_();
        });
    } else if (!wanted && pings_ != TimerService::kRefused) {
        timers_.stop(pings_);
        pings_ = TimerService::kRefused;
    }
}

} // namespace lumivane
