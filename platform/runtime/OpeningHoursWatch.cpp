/*
 * Works out from the settings file and the wall clock whether the show is open and which programme
 * is in force, and tells its listeners when either differs from the last check. The constructor
 * takes the first state silently; after that a timer count or a clock jump leads to Check, which
 * judges both for one instant, sets the next count and only then calls the listeners.
 */
#include "OpeningHoursWatch.h"

#include <algorithm>
#include <array>

namespace lumivane {

namespace {

constexpr const char* kMalformedDay = "not opening hours (HH:MM-HH:MM,... or xiuxi); that day is open all day";
constexpr const char* kMalformedEveryDay =
    "not opening hours (HH:MM-HH:MM,... or xiuxi); the days without a value of their own are open all day";
constexpr const char* kMalformedProgramme =
    "not a programme (<days> HH:MM-HH:MM,... | <folder> [| <music>]); that programme is left out";

// Two absent programmes are the same, and an absent one differs from a present one; otherwise a
// change of name, folder or music counts.
bool SameProgramme(const std::optional<Programme>& a, const std::optional<Programme>& b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->name == b->name && a->folder == b->folder && a->music == b->music;
}

} // namespace

OpeningHoursWatch::OpeningHoursWatch(TimerService& timers, WallClock& clock, std::string settingsFileName,
    FailureLog* failures, std::function<void(bool open)> onChange)
    : timers_(timers), clock_(clock), settingsFileName_(std::move(settingsFileName)), failures_(failures),
      onChange_(std::move(onChange))
{
    const auto now = clock_.Now();
    open_ = isOpenAt(now);
    programme_ = programmeAt(now);
    countToNextMinute(now);
    clock_.WatchJumps([this] { Check(); });
}

OpeningHoursWatch::~OpeningHoursWatch()
{
    // Both callbacks hold this object's address, so neither may outlast it.
    clock_.WatchJumps({});
    timers_.stop(count_);
}

void OpeningHoursWatch::Check()
{
    const auto now = clock_.Now();
    const bool open = isOpenAt(now);
    std::optional<Programme> programme = programmeAt(now);
    countToNextMinute(now);
    const bool programmeChanged = !SameProgramme(programme, programme_);
    programme_ = std::move(programme);
    // Opening, the programme then in force is the one that shows; closing, the show goes
    // dark before it takes the next programme's folder.
    if (programmeChanged && open && onProgramme_)
        onProgramme_();
    if (open != open_) {
        // Stored before the call, so Open() already gives the new state inside onChange; when
        // opening, the programme call above still sees the old one.
        open_ = open;
        if (onChange_)
            onChange_(open);
    }
    if (programmeChanged && !open && onProgramme_)
        onProgramme_();
}

std::optional<Programme> OpeningHoursWatch::programmeAt(std::chrono::system_clock::time_point now)
{
    const ParsedProgrammes parsed = ReadProgrammes(IniFile(settingsFileName_));
    if (failures_) {
        const std::string section(kProgrammeSection);
        std::vector<std::string> told;
        for (const HoursProblem& problem : parsed.problems) {
            failures_->Tell(FailureKind::Setting,
                {SettingName(section, problem.key), kMalformedProgramme, std::nullopt, problem.value});
            told.push_back(problem.key);
        }
        // A key mended or gone: a later bad value of it is told anew.
        for (const std::string& key : programmeProblemKeys_)
            if (std::find(told.begin(), told.end(), key) == told.end())
                failures_->Forget(FailureKind::Setting, SettingName(section, key));
        // Kept for the next check, which forgets each key listed here that no longer has a
        // problem.
        programmeProblemKeys_ = std::move(told);
    }
    if (parsed.programmes.empty())
        return std::nullopt;
    const Programme* inForce =
        ProgrammeAt(parsed.programmes, LocalTimeAt(std::chrono::system_clock::to_time_t(now)));
    if (!inForce)
        return std::nullopt;
    return *inForce;
}

bool OpeningHoursWatch::isOpenAt(std::chrono::system_clock::time_point now)
{
    const ParsedHours parsed = ReadOpeningHours(IniFile(settingsFileName_));
    if (failures_) {
        const std::string section(kOpeningHoursSection);
        // Slot 0 is the every-day key and slots 1 to 7 the weekdays, so each has its problem told
        // or forgotten on its own.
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
    // The second modulo keeps times before the epoch in range: -1 ms gives 59999 and a count of 1
    // ms. At 12:34:35.000 this is 35000 and the count 25000; on the minute it is 0 and the count
    // 60000, so the interval is never 0.
    const auto intoMinuteMs = static_cast<std::uint32_t>(((sinceEpochMs % kMinuteMs) + kMinuteMs) % kMinuteMs);
    // Counts repeat, so the old one would go on beside the new one if it were not stopped.
    timers_.stop(count_);
    count_ = timers_.start(kMinuteMs - intoMinuteMs, [this] { Check(); });
}

} // namespace lumivane
