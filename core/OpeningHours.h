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
    int dayNumber = 0;    // the local date as days since 1970-01-01 (DayNumber)
};

// The date year-month-day as days since 1970-01-01 of the proleptic Gregorian calendar.
int DayNumber(int year, int month, int day);

// The moment t on the local clock of the system's time zone (TZ, else /etc/localtime),
// with its daylight-saving rules for that very date.
LocalTime LocalTimeAt(std::time_t t);

// Whether the show is open at that local time: inside a window of that day, or in the
// part past midnight of a window of the day before, or on a day that is not restricted.
// Times are read off the local clock as it shows them: on the day summer time starts a
// window edge in the skipped hour takes effect at its end, and on the day it ends an edge
// in the repeated hour is passed twice.
bool IsOpen(const WeekHours& hours, LocalTime at);

// Programmes: other pictures and music by time of day, weekday and date. An optional
// section of opt.ini beside the hours:
//
//   [jiemu]
//   zaocan=meitian 07:00-10:30 | /srv/slides/breakfast
//   zhoumo=zhou6,zhou7 10:00-18:00 | /srv/slides/weekend | /srv/music/weekend.mp3
//   cuxiao=2027-01-20..2027-01-26 00:00-24:00 | /srv/slides/sale
//
// Each key is a programme's name. Its value is <days> <windows> | <folder> [| <music>]:
// days are meitian, a comma list of zhou1 .. zhou7, a date YYYY-MM-DD or a range
// YYYY-MM-DD..YYYY-MM-DD (both days included); windows as a day of the hours has them (no
// xiuxi), a window past midnight belonging to the day it starts on. Without the music
// part the music is [canshu] musicpath; with it empty, there is none.
//
// In force at a moment: of the programmes whose window holds it, a dated one over a
// weekday one over a meitian one; of the same rank, the one written first. Outside every
// programme, [canshu] picpath and musicpath as they are.
inline constexpr std::string_view kProgrammeSection = "jiemu";
// What the programme in force is called outside every programme.
inline constexpr std::string_view kNoProgrammeName = "canshu";

enum class ProgrammeRank { EveryDay = 0, Weekdays = 1, Dated = 2 };

struct Programme {
    std::string name;
    ProgrammeRank rank = ProgrammeRank::EveryDay;
    std::array<bool, 7> weekdays{};  // Weekdays: weekdays[0] Monday .. [6] Sunday
    int firstDay = 0, lastDay = 0;   // Dated: day numbers, both included
    std::vector<TimeWindow> windows;
    std::string folder;
    std::optional<std::string> music;  // nullopt: musicpath; "": no music

    // Whether its days hold the day of that number and ISO weekday.
    bool OnDay(int dayNumber, int isoWeekday) const;
};

struct ParsedProgrammes {
    std::vector<Programme> programmes;  // in the order written
    std::vector<HoursProblem> problems;  // the keys whose value cannot be read, in that order
};

// One value as described above; nullopt when it cannot be read.
std::optional<Programme> ParseProgramme(std::string_view name, std::string_view value);

// The section read from the file as it is now; none without it. Never throws.
ParsedProgrammes ReadProgrammes(const IniFile& file);

// The programme in force at that local time, by the rank rule; null outside every one.
// The local clock is read as IsOpen reads it.
const Programme* ProgrammeAt(const std::vector<Programme>& programmes, LocalTime at);

} // namespace lumivane
