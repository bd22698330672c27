#pragma once
// Opening hours: when the show is on, by local wall-clock time and weekday.
//
// In opt.ini, a section of its own beside canshu:
//
//   [yingye]
//   meitian=08:30-12:00,14:00-20:00     every day
//   zhou5=08:30-12:00,14:00-22:00       Friday: overrides meitian
//   zhou6=18:00-02:00                   Saturday 18:00 to Sunday 02:00
//   zhou7=xiuxi                         Sunday: closed all day
//
// Keys: meitian (every day) and zhou1 (Monday) .. zhou7 (Sunday); a weekday's own key
// overrides meitian for that day. A value is one or more windows HH:MM-HH:MM separated
// by commas (hours 0-23, or 24:00 as an end; hours may have one digit, minutes have two;
// blanks around items are allowed), or xiuxi for a day closed all day. A window whose
// end is before its start runs past midnight and belongs to the day it starts on: it
// keeps the show open on the next day until its end, whatever the next day's own rule.
// A window that ends when it starts (08:00-08:00) is malformed; a whole day is
// 00:00-24:00. Windows may overlap.
//
// A day with no value (no section, no key, or an empty value) is open all day, so a file
// without the section shows day and night. A malformed value is a problem to report and
// leaves its day(s) open all day, never closed.
#include "IniFile.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane {

inline constexpr std::string_view kOpeningHoursSection = "yingye";
inline constexpr std::string_view kEveryDayKey = "meitian";
inline constexpr std::string_view kClosedDayValue = "xiuxi";
inline constexpr int kMinutesPerDay = 24 * 60;

// The key of an ISO weekday (1 Monday .. 7 Sunday): "zhou1" .. "zhou7".
std::string WeekdayKey(int isoWeekday);

// Minutes since local midnight. startMinute is 0..1439, endMinute 1..1440, never equal;
// endMinute < startMinute: the window ends at endMinute on the next day.
struct TimeWindow {
    int startMinute = 0;
    int endMinute = 0;
    bool PastMidnight() const { return endMinute < startMinute; }
};

// One day's rule. Not restricted: open all day. Restricted: open only within windows
// (none: closed all day, apart from the tail of the day before's window past midnight).
struct DayHours {
    bool restricted = false;
    std::vector<TimeWindow> windows;
};

// Days by ISO weekday less one: days[0] is Monday, days[6] Sunday.
struct WeekHours {
    std::array<DayHours, 7> days;
    // True when no day is restricted: the show is always open.
    bool AlwaysOpen() const;
};

// A malformed value as found in the file: its key and its text.
struct HoursProblem {
    std::string key;
    std::string value;
};

struct ParsedHours {
    WeekHours hours;
    std::vector<HoursProblem> problems;  // in key order: meitian, then zhou1 .. zhou7
};

// One value as described above; nullopt when it is malformed or blank (ParseWeekHours
// takes a blank value as no value).
std::optional<DayHours> ParseDayHours(std::string_view value);

// The week from the values of meitian and zhou1 .. zhou7 (weekdays[0] is zhou1), each
// "" when missing.
ParsedHours ParseWeekHours(std::string_view everyDay, const std::array<std::string, 7>& weekdays);

// The section read from the file as it is now. A missing or unreadable file is always
// open. Never throws.
ParsedHours ReadOpeningHours(const IniFile& file);

// A moment as the local wall clock shows it.
struct LocalTime {
    int isoWeekday = 1;   // 1 Monday .. 7 Sunday
    int minuteOfDay = 0;  // 0 .. 1439
};

// The moment t on the local clock of the system's time zone (TZ, else /etc/localtime),
// with its daylight-saving rules for that very date.
LocalTime LocalTimeAt(std::time_t t);

// Whether the show is open at that local time: inside a window of that day, or in the
// part past midnight of a window of the day before, or on a day that is not restricted.
// Times are read off the local clock as it shows them: on the day summer time starts a
// window edge in the skipped hour takes effect at its end, and on the day it ends an edge
// in the repeated hour is passed twice.
bool IsOpen(const WeekHours& hours, LocalTime at);

} // namespace lumivane
