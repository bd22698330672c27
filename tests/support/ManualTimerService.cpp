#include "ManualTimerService.h"

namespace lumivane {

TimerService::CountId ManualTimerService::start(std::uint32_t intervalMs, std::function<void()> onTick)
{
    if (refuse_)
        return kRefused;
    const CountId id = nextId_++;
    counts_[id] = Count{intervalMs, nowMs_ + intervalMs, std::move(onTick)};
    return id;
}

void ManualTimerService::stop(CountId id) { counts_.erase(id); }

void ManualTimerService::advance(std::uint64_t ms)
{
    const std::uint64_t target = nowMs_ + ms;
    for (;;) {
        CountId nextId = kRefused;
        std::uint64_t nextDue = target + 1;
        for (const auto& [id, count] : counts_) {
            if (!count.running && count.dueMs < nextDue) {
                nextDue = count.dueMs;
                nextId = id;
            }
        }
        if (nextId == kRefused)
            break;
        if (betweenTicks_) {
            betweenTicks_();
            if (counts_.find(nextId) == counts_.end())
                continue;  // stopped meanwhile
        }
        nowMs_ = std::max(nowMs_, nextDue);
        Count& count = counts_.at(nextId);
        count.dueMs = nowMs_ + count.intervalMs;
        count.running = true;
        const auto onTick = count.onTick;
        onTick();
        // The tick may have stopped its count, or a later start may reuse nothing: ids are unique.
        if (const auto it = counts_.find(nextId); it != counts_.end()) {
            it->second.running = false;
            // Ticks that fell due while this one ran merge into one, due now at the latest.
            if (it->second.dueMs < nowMs_)
                it->second.dueMs = nowMs_;
        }
    }
    nowMs_ = std::max(nowMs_, target);
}

} // namespace lumivane
