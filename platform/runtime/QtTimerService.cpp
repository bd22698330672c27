#include "QtTimerService.h"

#include <QTimerEvent>

namespace lumivane {

TimerService::CountId QtTimerService::start(std::uint32_t intervalMs, std::function<void()> onTick)
{
    const int id = startTimer(static_cast<int>(intervalMs), Qt::PreciseTimer);
    if (id == 0)
        return kRefused;
    counts_[id] = std::move(onTick);
    return id;
}

void QtTimerService::stop(CountId id)
{
    if (counts_.erase(id) > 0)
        killTimer(id);
}

void QtTimerService::timerEvent(QTimerEvent* event)
{
    const auto it = counts_.find(event->timerId());
    if (it == counts_.end())
        return;
    // The tick may stop or restart its own count; run a copy.
    const auto onTick = it->second;
    onTick();
}

} // namespace lumivane
