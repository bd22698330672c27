/*
 * Turns the text of the hours and programme sections into minute windows and day rules, then
 * answers from them whether a local moment is open and which programme holds. ReadOpeningHours and
 * ReadProgrammes fetch the text, and the parsers split it down to single windows, clock times and
 * dates. A value that fails anywhere comes back as nullopt, which the readers record as a problem
 * before going on. IsOpen and ProgrammeAt work only on the parsed data and a LocalTime. A window
 * past midnight is stored once, under its starting day, so both also look at the day before.
 */
#include "OpeningHours.h"

#include "TextTrim.h"

#include <algorithm>

namespace lumivane {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    // The four-iterator form compares lengths too, so "zhou1" does not match "zhou12". Only A to Z
    // are folded; bytes beyond ASCII must be equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// H:MM or HH:MM, as minutes since midnight; 24:00 only where allowEndOfDay.
std::optional<int> parseClockTime(std::string_view text, bool allowEndOfDay)
{
    const std::size_t colon = text.find(':');
    // Colon position and total size together fix the shape: "8:30" has its colon at 1 and 4
    // characters, while "08:3" would need 5. The reads at colon + 1 and colon + 2 rely on this.
    if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i != colon && !isDigit(text[i]))
            return std::nullopt;
    int hours = 0;
    for (std::size_t i = 0; i < colon; ++i)
        hours = hours * 10 + (text[i] - '0');
    const int minutes = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
    if (minutes > 59)
        return std::nullopt;
    // "24:00" gives 1440 as an end. As a start, or as "24:01", it falls through to the test below,
    // which keeps every start within 0..1439.
    if (hours == 24 && minutes == 0 && allowEndOfDay)
        return kMinutesPerDay;
    if (hours > 23)
        return std::nullopt;
    return hours * 60 + minutes;
}

std::optional<TimeWindow> parseWindow(std::string_view text)
{
    // Only the first dash splits. In "08:00-09:00-10:00" the rest, "09:00-10:00", is too long for
    // a clock time, so the window fails.
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto start = parseClockTime(TrimBlanks(text.substr(0, dash)), false);
    const auto end = parseClockTime(TrimBlanks(text.substr(dash + 1)), true);
    // 08:00-08:00 could mean no time or a whole day: neither is taken. A whole day is
    // written 00:00-24:00.
    if (!start || !end || *start == *end)
        return std::nullopt;
    // An end before the start is kept as it is: 18:00-02:00 becomes {1080, 120}, which
    // PastMidnight recognises.
    return TimeWindow{*start, *end};
}

// YYYY-MM-DD of a real date, as its day number.
std::optional<int> parseDate(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int parts[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int p = 0; p < 3; ++p)
        for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
            if (!isDigit(text[i]))
                return std::nullopt;
            parts[p] = parts[p] * 10 + (text[i] - '0');
        }
    const int year = parts[0], month = parts[1], day = parts[2];
    if (month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int monthDays[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day > monthDays[month - 1])
        return std::nullopt;
    return DayNumber(year, month, day);
}

// The days part of a programme into p; false when it cannot be read.
bool parseProgrammeDays(std::string_view text, Programme& p)
{
    if (equalsIgnoringAsciiCase(text, kEveryDayKey)) {
        p.rank = ProgrammeRank::EveryDay;
        return true;
    }
    const std::size_t range = text.find("..");
    // A leading digit or ".." means dates, since no weekday key has either. A single date serves
    // as both first and last day; a range written backwards is refused.
    if (range != std::string_view::npos || (!text.empty() && isDigit(text.front()))) {
        const auto first = parseDate(TrimBlanks(text.substr(0, range)));
        const auto last = range == std::string_view::npos ? first : parseDate(TrimBlanks(text.substr(range + 2)));
        if (!first || !last || *last < *first)
            return false;
        p.rank = ProgrammeRank::Dated;
        p.firstDay = *first;
        p.lastDay = *last;
        return true;
    }
    p.rank = ProgrammeRank::Weekdays;
    // Takes one comma item per round. An empty item matches no key, so "zhou1," fails, and a
    // repeated day just sets its flag again. On failure p may be partly filled, so the caller must
    // drop it.
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view item = TrimBlanks(text.substr(0, comma));
        bool known = false;
        for (int day = 1; day <= 7; ++day)
            if (equalsIgnoringAsciiCase(item, WeekdayKey(day))) {
                p.weekdays[static_cast<std::size_t>(day - 1)] = true;
                known = true;
            }
        if (!known)
            return false;
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

} // namespace

std::string WeekdayKey(int isoWeekday) { return "zhou" + std::to_string(isoWeekday); }

bool WeekHours::AlwaysOpen() const
{
    // Looks at the flag and not at the windows: a week of 00:00-24:00 on each day still counts as
    // restricted.
    return std::none_of(days.begin(), days.end(), [](const DayHours& day) { return day.restricted; });
}

std::optional<DayHours> ParseDayHours(std::string_view value)
{
    value = TrimBlanks(value);
    if (value.empty())
        return std::nullopt;
    DayHours day;
    day.restricted = true;
    // Restricted with no windows is how a closed day is stored. The word must stand alone: inside
    // a comma list it is read as a window, and one bad window spoils the whole value.
    if (equalsIgnoringAsciiCase(value, kClosedDayValue))
        return day;
    for (;;) {
        const std::size_t comma = value.find(',');
        const auto window = parseWindow(TrimBlanks(value.substr(0, comma)));
        if (!window)
            return std::nullopt;
        day.windows.push_back(*window);
        if (comma == std::string_view::npos)
            return day;
        value.remove_prefix(comma + 1);
    }
}

ParsedHours ParseWeekHours(std::string_view everyDay, const std::array<std::string, 7>& weekdays)
{
    ParsedHours parsed;
    // Starts unrestricted, so a missing or malformed meitian leaves the days without a value of
    // their own open all day.
    DayHours everyDayHours;
    if (!TrimBlanks(everyDay).empty()) {
        if (auto hours = ParseDayHours(everyDay))
            everyDayHours = std::move(*hours);
        else
            parsed.problems.push_back({std::string(kEveryDayKey), std::string(everyDay)});
    }
    for (std::size_t i = 0; i < weekdays.size(); ++i) {
        DayHours& day = parsed.hours.days[i];
        if (TrimBlanks(weekdays[i]).empty()) {
            day = everyDayHours;
        } else if (auto hours = ParseDayHours(weekdays[i])) {
            day = std::move(*hours);
        } else {
            // The day's own value was meant to replace meitian: it is open all day, not
            // back on meitian's hours.
            parsed.problems.push_back({WeekdayKey(static_cast<int>(i) + 1), weekdays[i]});
        }
    }
    return parsed;
}

ParsedHours ReadOpeningHours(const IniFile& file)
{
    const std::string everyDay = file.ReadString(kOpeningHoursSection, kEveryDayKey, "");
    std::array<std::string, 7> weekdays;
    for (std::size_t i = 0; i < weekdays.size(); ++i)
        weekdays[i] = file.ReadString(kOpeningHoursSection, WeekdayKey(static_cast<int>(i) + 1), "");
    return ParseWeekHours(everyDay, weekdays);
}

LocalTime LocalTimeAt(std::time_t t)
{
    std::tm local{};
    // When the time cannot be converted, the result is the LocalTime defaults: Monday, minute 0,
    // day 0.
    if (!localtime_r(&t, &local))
        return {};
    // tm_wday counts from Sunday (0).
    return {local.tm_wday == 0 ? 7 : local.tm_wday, local.tm_hour * 60 + local.tm_min,
        DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)};
}

int DayNumber(int year, int month, int day)
{
    // Days from civil (H. Hinnant's algorithm), years counted from March.
    year -= month <= 2 ? 1 : 0;
    // C++ division rounds toward zero, so negative years are shifted by 399 to land in the
    // 400-year era that holds them.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    // With March as month 0, the formula gives the days before each month: April is (153 * 1 + 2)
    // / 5 = 31. The leap day then falls at the end of the year and needs no case.
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 moves day 0 to 1970-01-01. That date is year 1969 here:
    // era 4, day of era 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

bool IsOpen(const WeekHours& hours, LocalTime at)
{
    const DayHours& today = hours.days[static_cast<std::size_t>(at.isoWeekday - 1)];
    if (!today.restricted)
        return true;
    for (const TimeWindow& window : today.windows) {
        // Today's share of a window past midnight ends at midnight. Ends are exclusive, so
        // 08:00-12:00 no longer holds at 12:00.
        const int end = window.PastMidnight() ? kMinutesPerDay : window.endMinute;
        if (at.minuteOfDay >= window.startMinute && at.minuteOfDay < end)
            return true;
    }
    // The index of the day before: Monday (1) gives 6, Sunday. With Saturday 18:00-02:00, Sunday
    // 01:30 is minute 90, below 120, so it is open even if Sunday is xiuxi.
    const DayHours& yesterday = hours.days[static_cast<std::size_t>((at.isoWeekday + 5) % 7)];
    for (const TimeWindow& window : yesterday.windows)
        if (window.PastMidnight() && at.minuteOfDay < window.endMinute)
            return true;
    return false;
}

bool Programme::OnDay(int dayNumber, int isoWeekday) const
{
    switch (rank) {
    case ProgrammeRank::EveryDay: return true;
    case ProgrammeRank::Weekdays: return weekdays[static_cast<std::size_t>(isoWeekday - 1)];
    case ProgrammeRank::Dated: return dayNumber >= firstDay && dayNumber <= lastDay;
    }
    return false;
}

std::optional<Programme> ParseProgramme(std::string_view name, std::string_view value)
{
    // <days> <windows> | <folder> [| <music>]
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t bar = value.find('|');
        // A closing bar leaves an empty third part, which becomes music "" (none); without that
        // bar there are two parts and music stays nullopt.
        parts.push_back(TrimBlanks(value.substr(0, bar)));
        if (bar == std::string_view::npos)
            break;
        value.remove_prefix(bar + 1);
    }
    if (parts.size() < 2 || parts.size() > 3 || parts[1].empty())
        return std::nullopt;
    // The windows start at the word holding the first ':'; the days are what comes before,
    // which may hold blanks after its commas.
    const std::string_view when = parts[0];
    const std::size_t colon = when.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    // Walks back from the colon to the preceding blank: in "zhou6, zhou7 10:00-18:00" it stops at
    // the 1 of 10:00, leaving "zhou6, zhou7" as the days.
    std::size_t windowsStart = colon;
    while (windowsStart > 0 && !IsSpaceOrTab(when[windowsStart - 1]))
        --windowsStart;
    const std::string_view days = TrimBlanks(when.substr(0, windowsStart));
    if (days.empty())
        return std::nullopt;
    Programme p;
    p.name = std::string(name);
    if (!parseProgrammeDays(days, p))
        return std::nullopt;
    const auto hours = ParseDayHours(when.substr(windowsStart));
    if (!hours || hours->windows.empty())
        return std::nullopt;
    p.windows = hours->windows;
    p.folder = std::string(parts[1]);
    if (parts.size() == 3)
        p.music = std::string(parts[2]);
    return p;
}

ParsedProgrammes ReadProgrammes(const IniFile& file)
{
    ParsedProgrammes parsed;
    // The order of the keys must be kept, as ProgrammeAt settles equal ranks by it. Each value is
    // a fresh read of the file, so a key removed meanwhile reads as "" and is recorded as a
    // problem.
    for (const std::string& key : file.ReadKeys(kProgrammeSection)) {
        const std::string value = file.ReadString(kProgrammeSection, key, "");
        if (auto programme = ParseProgramme(key, value))
            parsed.programmes.push_back(std::move(*programme));
        else
            parsed.problems.push_back({key, value});
    }
    return parsed;
}

// The result points into the vector passed in and holds only while that vector lives unchanged.
const Programme* ProgrammeAt(const std::vector<Programme>& programmes, LocalTime at)
{
    // A weekday from 1 to 7, not an index as in IsOpen: Monday gives 7.
    const int yesterdayWeekday = (at.isoWeekday + 5) % 7 + 1;
    const Programme* inForce = nullptr;
    for (const Programme& p : programmes) {
        bool holds = false;
        for (const TimeWindow& window : p.windows) {
            const int end = window.PastMidnight() ? kMinutesPerDay : window.endMinute;
            // The window of today, or the part past midnight of yesterday's.
            if ((p.OnDay(at.dayNumber, at.isoWeekday) && at.minuteOfDay >= window.startMinute && at.minuteOfDay < end) ||
                (window.PastMidnight() && p.OnDay(at.dayNumber - 1, yesterdayWeekday) && at.minuteOfDay < window.endMinute))
                holds = true;
        }
        // The strict comparison keeps the earlier programme when ranks are equal.
        if (holds && (!inForce || p.rank > inForce->rank))
            inForce = &p;
    }
    return inForce;
}

} // namespace lumivane
