#pragma once
// Tells the show when it opens and closes by the opening hours in opt.ini (OpeningHours.h).
//
// The hours are read from the file afresh at each check, and checked against the wall
// clock at each whole minute of it and at once when it jumps (WallClock::WatchJumps).
// The next check is a count on the timer service of the time left to the next whole
// minute, set afresh at each check: a wall clock set behind the program's back is seen
// within a minute at most, and no long count computed once can go stale. A malformed
// value is told to the failure log once until it changes.
//
// The programmes of [jiemu] are read and checked at the same moments: the programme in
// force (ProgrammeInForce) changes at the check that first sees another one, or the one
// in force with another folder or music. A value that cannot be read is told once until
// it changes, and that programme left out.
#include "FailureLog.h"
#include "OpeningHours.h"
#include "TimerService.h"
#include "WallClock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lumivane {

class OpeningHoursWatch {
public:
    static constexpr std::uint32_t kMinuteMs = 60'000;

    // Checks once at once: Open() tells that state, and onChange is not called for it.
    // From then on onChange(open) runs, on the GUI thread, each time the state changes.
    // failures may be null. The timer service and the clock must outlive the watch, which
    // is the clock's one jump watcher while it lives. If the timer service refuses a
    // count, checks come only with jumps until one is accepted.
    OpeningHoursWatch(TimerService& timers, WallClock& clock, std::string settingsFileName, FailureLog* failures,
        std::function<void(bool open)> onChange);
    ~OpeningHoursWatch();
    OpeningHoursWatch(const OpeningHoursWatch&) = delete;
    OpeningHoursWatch& operator=(const OpeningHoursWatch&) = delete;

    bool Open() const { return open_; }
    // The programme in force at the last check; none outside every programme.
    const std::optional<Programme>& ProgrammeInForce() const { return programme_; }
    // onProgramme runs, on the GUI thread, each time the programme in force changes: at a
    // check that also opens, before the opening is told; one that closes, after.
    void OnProgrammeChange(std::function<void()> onProgramme) { onProgramme_ = std::move(onProgramme); }
    // Reads the hours and the clock now and counts to the next whole minute afresh.
    void Check();

private:
    // Reads the hours and tells their problems.
    bool isOpenAt(std::chrono::system_clock::time_point now);
    // Reads the programmes and tells their problems.
    std::optional<Programme> programmeAt(std::chrono::system_clock::time_point now);
    void countToNextMinute(std::chrono::system_clock::time_point now);

    TimerService& timers_;
    WallClock& clock_;
    std::string settingsFileName_;
    FailureLog* failures_;
    std::function<void(bool)> onChange_;
    TimerService::CountId count_ = TimerService::kRefused;
    bool open_ = true;
    std::function<void()> onProgramme_;
    std::optional<Programme> programme_;
    std::vector<std::string> programmeProblemKeys_;  // told at the last check
};

} // namespace lumivane
