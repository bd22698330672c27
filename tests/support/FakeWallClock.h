#pragma once
// A wall clock for tests: it runs with the test's own clock (a ManualTimerService's time,
// say) from where the test puts it, and tells of a jump only when the test says the
// system would.
#include "WallClock.h"

#include <chrono>
#include <ctime>
#include <functional>

namespace lumivane {

class FakeWallClock final : public WallClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // Shows start while elapsed() gives what it gives now; no elapsed: stands still
    // between Set and Jump.
    explicit FakeWallClock(TimePoint start, std::function<std::chrono::milliseconds()> elapsed = {})
        : elapsed_(std::move(elapsed)), offset_(start - sinceStart())
    {
    }

    TimePoint Now() const override { return offset_ + sinceStart(); }
    void WatchJumps(std::function<void()> onJump) override { onJump_ = std::move(onJump); }

    // Puts the clock at now and lets it run on from there without a word, as a clock set
    // where jumps cannot be watched does.
    void Set(TimePoint now) { offset_ = now - sinceStart(); }
    // The same, with the notice the system gives of a jump.
    void Jump(TimePoint now)
    {
        Set(now);
        if (onJump_)
            onJump_();
    }
    bool Watched() const { return static_cast<bool>(onJump_); }

private:
    std::chrono::milliseconds sinceStart() const { return elapsed_ ? elapsed_() : std::chrono::milliseconds(0); }

    std::function<std::chrono::milliseconds()> elapsed_;
    TimePoint offset_;
    std::function<void()> onJump_;
};

// Monday 3 June 2024, h:m:s in UTC: the tests of the opening hours run with TZ=UTC.
inline std::chrono::system_clock::time_point Monday(int hour, int minute, int second = 0)
{
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 5;
    t.tm_mday = 3;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&t));
}

} // namespace lumivane
