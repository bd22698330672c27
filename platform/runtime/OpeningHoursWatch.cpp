#include "OpeningHoursWatch.h"

#include "OpeningHours.h"

#include <algorithm>
#include <array>

namespace lumivane {

namespace {

constexpr const char* kMalformedDay = "not opening hours (HH:MM-HH:MM,... or xiuxi); that day is open all day";
constexpr const char* kMalformedEveryDay =
    "not opening hours (HH:MM-HH:MM,... or xiuxi); the days without a value of their own are open all day";

} // namespace

OpeningHoursWatch::OpeningHoursWatch(TimerService& timers, WallClock& clock, std::string settingsFileName,
    FailureLog* failures, std::function<void(bool open)> onChange)
    : timers_(timers), clock_(clock), settingsFileName_(std::move(settingsFileName)), failures_(failures),
      onChange_(std::move(onChange))
{
    const auto now = clock_.Now();
    open_ = isOpenAt(now);
    countToNextMinute(now);
    clock_.WatchJumps([this] { Check(); });
}

OpeningHoursWatch::~OpeningHoursWatch()
{
    clock_.WatchJumps({});
    timers_.stop(count_);
}

void OpeningHoursWatch::Check()
{
    const auto now = clock_.Now();
    const bool open = isOpenAt(now);
    countToNextMinute(now);
    if (open != open_) {
        open_ = open;
        if (onChange_)
            onChange_(open);
    }
}

bool OpeningHoursWatch::isOpenAt(std::chrono::system_clock::time_point now)
{
    const ParsedHours parsed = ReadOpeningHours(IniFile(settingsFileName_));
    if (failures_) {
        const std::string section(kOpeningHoursSection);
        std::array<std::string, 8> keys{std::string(kEveryDayKey)};
        for (int day = 1; day <= 7; ++day)
            keys[static_cast<std::size_t>(day)] = WeekdayKey(day);
        for (const std::string& key : keys) {
            const auto problem = std::find_if(
                parsed.problems.begin(), parsed.problems.end(), [&key](const HoursProblem& p) { return p.key == key; });
            if (problem == parsed.problems.end())
                failures_->Forget(FailureKind::Setting, SettingName(section, key));
            else
                failures_->Tell(FailureKind::Setting, {SettingName(section, key),
                    key == kEveryDayKey ? kMalformedEveryDay : kMalformedDay, std::nullopt, problem->value});
        }
    }
    if (parsed.hours.AlwaysOpen())
        return true;
    return IsOpen(parsed.hours, LocalTimeAt(std::chrono::system_clock::to_time_t(now)));
}

void OpeningHoursWatch::countToNextMinute(std::chrono::system_clock::time_point now)
{
    // Every window starts and ends on a whole minute of the wall clock.
    const auto sinceEpochMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const auto intoMinuteMs = static_cast<std::uint32_t>(((sinceEpochMs % kMinuteMs) + kMinuteMs) % kMinuteMs);
    timers_.stop(count_);
    count_ = timers_.start(kMinuteMs - intoMinuteMs, [this] { Check(); });
}

} // namespace lumivane
