/*
 * Keeps at most one service count for a handler. The setters store their value and then rearm,
 * which drops the old count and starts a new one if the conditions hold; each tick runs the
 * handler and passes its exceptions to the error handler.
 */
#include "Timer.h"

#include "Errors.h"

#include <limits>

namespace lumivane {

namespace {
constexpr std::uint32_t kLongestCountMs = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
}

Timer::Timer(TimerService& service, ErrorHandler onError) : service_(service), onError_(std::move(onError)) {}

Timer::~Timer()
{
    if (destroyed_)
        *destroyed_ = true;
    service_.stop(countId_);
}

void Timer::SetInterval(std::uint32_t intervalMs)
{
    if (intervalMs == intervalMs_)
        return;
    intervalMs_ = intervalMs;
    rearm();
}

void Timer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    rearm();
}

void Timer::SetOnTimer(std::function<void()> handler)
{
    handler_ = std::move(handler);
    rearm();
}

void Timer::rearm()
{
    if (countId_ != TimerService::kRefused) {
        service_.stop(countId_);
        // Cleared before the early returns and the start below, so Counting() is false if no new
        // count follows.
        countId_ = TimerService::kRefused;
    }
    if (intervalMs_ == 0 || !enabled_ || !handler_)
        return;
    if (intervalMs_ > kLongestCountMs)
        return;  // armed, but a count this long never comes due
    countId_ = service_.start(intervalMs_, [this] { tick(); });
    if (countId_ == TimerService::kRefused)
        throw TimerUnavailableError("Not enough timers available");
}

void Timer::tick()
{
    if (reportOpen_ || !handler_)
        return;
    // Lives on the stack, so it outlasts the timer: if the handler deletes the timer, the
    // destructor sets it and the rest of the tick touches no member.
    bool destroyed = false;
    destroyed_ = &destroyed;
    // The handler may replace itself while it runs; keep the running one alive.
    const auto handler = handler_;
    try {
        handler();
    } catch (const std::exception& e) {
        if (destroyed)
            return;
        reportOpen_ = true;
        // An exception from the error handler is swallowed, so the flag is still reset and later
        // ticks run again.
        try {
            onError_(e);
        } catch (...) {
        }
        if (destroyed)
            return;
        reportOpen_ = false;
    }
    if (!destroyed)
        destroyed_ = nullptr;
}

} // namespace lumivane
