#include "OpeningHours.h"

#include "TextTrim.h"

#include <algorithm>

namespace lumivane {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// H:MM or HH:MM, as minutes since midnight; 24:00 only where allowEndOfDay.
std::optional<int> parseClockTime(std::string_view text, bool allowEndOfDay)
{
    const std::size_t colon = text.find(':');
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
    if (hours == 24 && minutes == 0 && allowEndOfDay)
        return kMinutesPerDay;
    if (hours > 23)
        return std::nullopt;
    return hours * 60 + minutes;
}

std::optional<TimeWindow> parseWindow(std::string_view text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto start = parseClockTime(TrimBlanks(text.substr(0, dash)), false);
    const auto end = parseClockTime(TrimBlanks(text.substr(dash + 1)), true);
    // 08:00-08:00 could mean no time or a whole day: neither is taken. A whole day is
    // written 00:00-24:00.
    if (!start || !end || *start == *end)
        return std::nullopt;
    return TimeWindow{*start, *end};
}

} // namespace

std::string WeekdayKey(int isoWeekday) { return "zhou" + std::to_string(isoWeekday); }

bool WeekHours::AlwaysOpen() const
{
    return std::none_of(days.begin(), days.end(), [](const DayHours& day) { return day.restricted; });
}

std::optional<DayHours> ParseDayHours(std::string_view value)
{
    value = TrimBlanks(value);
    if (value.empty())
        return std::nullopt;
    DayHours day;
    day.restricted = true;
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
    if (!localtime_r(&t, &local))
        return {};
    // tm_wday counts from Sunday (0).
    return {local.tm_wday == 0 ? 7 : local.tm_wday, local.tm_hour * 60 + local.tm_min};
}

bool IsOpen(const WeekHours& hours, LocalTime at)
{
    const DayHours& today = hours.days[static_cast<std::size_t>(at.isoWeekday - 1)];
    if (!today.restricted)
        return true;
    for (const TimeWindow& window : today.windows) {
        const int end = window.PastMidnight() ? kMinutesPerDay : window.endMinute;
        if (at.minuteOfDay >= window.startMinute && at.minuteOfDay < end)
            return true;
    }
    const DayHours& yesterday = hours.days[static_cast<std::size_t>((at.isoWeekday + 5) % 7)];
    for (const TimeWindow& window : yesterday.windows)
        if (window.PastMidnight() && at.minuteOfDay < window.endMinute)
            return true;
    return false;
}

} // namespace lumivane
