#pragma once
// A manual clock for tests: counts come due only when advance() moves the time.
#include "TimerService.h"

#include <cstdint>
#include <functional>
#include <map>

namespace lumivane {

class ManualTimerService final : public TimerService {
public:
    CountId start(std::uint32_t intervalMs, std::function<void()> onTick) override;
    void stop(CountId id) override;

    // Moves the clock forward by ms, running every tick that falls due on the way in time
    // order (ties in start order). A tick may itself call advance() (a modal loop); a
    // count whose tick is running is not re-entered, as with the platform's timers.
    void advance(std::uint64_t ms);
    std::uint64_t now() const { return nowMs_; }
    std::size_t runningCounts() const { return counts_.size(); }
    // Runs before every tick: what a program's event loop does between two timer events.
    void setBetweenTicks(std::function<void()> betweenTicks) { betweenTicks_ = std::move(betweenTicks); }
    // Refuse every further start() (to test TimerUnavailableError).
    void refuseNewCounts(bool refuse) { refuse_ = refuse; }

private:
    struct Count {
        std::uint32_t intervalMs;
        std::uint64_t dueMs;
        std::function<void()> onTick;
        bool running = false;
    };
    std::map<CountId, Count> counts_;
    CountId nextId_ = 1;
    std::uint64_t nowMs_ = 0;
    bool refuse_ = false;
    std::function<void()> betweenTicks_;
};

} // namespace lumivane
