/*
 * Checks how the settings' texts for opening hours and programmes become rules, and what those
 * rules say at a given local time. Texts are parsed into day windows or programmes plus a list of
 * the values that could not be read, and the tests then ask those results about a weekday, a
 * minute of the day and, for programmes, a day number. The same parsers are run again through a
 * settings file in a temporary folder, to cover section names, key case and order. A fixture that
 * switches the process to Berlin time joins the conversion from UTC to these rules, on the days
 * when the clock changes.
 */
#include "OpeningHours.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <initializer_list>
#include <time.h>

using namespace lumivane;
using lumivane::test::ScopedEnv;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

// Minutes since midnight, the unit of the windows and of the local time: Hm(8, 30) is 510. Hm(24,
// 0) gives 1440, the end of a day, which is valid as a window's end but not as its start.
constexpr int Hm(int hours, int minutes) { return hours * 60 + minutes; }

// Turns a day into text so that two days can be compared and a mismatch can be read in the test's
// output. A restricted day without windows gives "windows:" and means closed, which must stay
// distinct from "open all day". Windows appear in their stored order, so a changed order counts as
// a difference.
std::string Describe(const DayHours& day)
{
    if (!day.restricted)
        return "open all day";
    std::string text = "windows:";
    for (const TimeWindow& w : day.windows)
        text += " " + std::to_string(w.startMinute) + "-" + std::to_string(w.endMinute);
    return text;
}

// Sets restricted even for an empty list, so Windows({}) is a day that is closed throughout, not
// one without rules.
DayHours Windows(std::initializer_list<TimeWindow> windows) { return {true, windows}; }

// Numbered from Monday as 1, as isoWeekday is. It is unscoped so that it converts to int in a
// LocalTime and in comparisons; an index into the days is the value minus one.
enum Weekday { Mon = 1, Tue, Wed, Thu, Fri, Sat, Sun };

// The example of the README and of OpeningHours.h.
ParsedHours ExampleWeek()
{
    // The first text is for every day and the array runs from Monday to Sunday. Monday to Thursday
    // are blank and take the first text, while Friday, Saturday and Sunday replace it with their
    // own.
    return ParseWeekHours("08:30-12:00,14:00-20:00", {"", "", "", "", "08:30-12:00,14:00-22:00", "18:00-02:00", "xiuxi"});
}

} // namespace

TEST(OpeningHours, ParsesWindowsClosedDaysAndRejectsTheRest)
{
    struct Row {
        const char* value;
        std::optional<DayHours> expected;
    };
    // Windows are kept as written: a window past midnight stays one window whose end is below its
    // start (1080-120), overlapping ones are not merged, and 20:00-24:00 stays ahead of
    // 00:00-01:00. One bad part makes the whole value malformed, as the trailing comma shows.
    // Equal start and end are refused too, so a full day has to be written 00:00-24:00.
    const std::array kRows = {
        Row{"08:30-12:00", Windows({{Hm(8, 30), Hm(12, 0)}})},
        Row{"08:30-12:00,14:00-20:00", Windows({{Hm(8, 30), Hm(12, 0)}, {Hm(14, 0), Hm(20, 0)}})},
        Row{" 8:30 - 12:00 ,\t14:00-20:00 ", Windows({{Hm(8, 30), Hm(12, 0)}, {Hm(14, 0), Hm(20, 0)}})},
        Row{"18:00-02:00", Windows({{Hm(18, 0), Hm(2, 0)}})},
        Row{"00:00-24:00", Windows({{0, kMinutesPerDay}})},
        Row{"20:00-24:00,00:00-01:00", Windows({{Hm(20, 0), kMinutesPerDay}, {0, Hm(1, 0)}})},
        Row{"09:00-17:00,12:00-18:00", Windows({{Hm(9, 0), Hm(17, 0)}, {Hm(12, 0), Hm(18, 0)}})},
        Row{"xiuxi", Windows({})},
        Row{" XiuXi ", Windows({})},
        // Malformed.
        Row{"", std::nullopt},
        Row{" \t ", std::nullopt},
        Row{"8-12", std::nullopt},
        Row{"08:30", std::nullopt},
        Row{"08:30-", std::nullopt},
        Row{"-12:00", std::nullopt},
        Row{"08:30--12:00", std::nullopt},
        Row{"08:30-12:00-14:00", std::nullopt},
        Row{"08:60-09:00", std::nullopt},
        Row{"24:00-02:00", std::nullopt},
        Row{"25:00-26:00", std::nullopt},
        Row{"08:30-24:01", std::nullopt},
        Row{"08:5-09:00", std::nullopt},
        Row{"008:30-09:00", std::nullopt},
        Row{"+8:30-09:00", std::nullopt},
        Row{"08.30-12.00", std::nullopt},
        Row{"08:00-08:00", std::nullopt},
        Row{"00:00-00:00", std::nullopt},
        Row{"08:30-12:00,", std::nullopt},
        Row{",08:30-12:00", std::nullopt},
        Row{"08:30-12:00;14:00-20:00", std::nullopt},
        Row{"08:30-12:00 14:00-20:00", std::nullopt},
        Row{"xiuxi,08:30-12:00", std::nullopt},
        Row{"closed", std::nullopt},
        Row{"\xEF\xBC\x90\xEF\xBC\x98:30-12:00", std::nullopt},  // full-width digits
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "value '" << r.value << "'");
        const std::optional<DayHours> parsed = ParseDayHours(r.value);
        // Must stop the row's checks here, since the comparison below reads both optionals. The
        // message shows what was parsed when a malformed value is accepted.
        ASSERT_EQ(parsed.has_value(), r.expected.has_value()) << (parsed ? Describe(*parsed) : "malformed");
        if (parsed) {
            EXPECT_EQ(Describe(*parsed), Describe(*r.expected));
        }
    }
}

// A blank weekday falls back to the every-day value, but a malformed one does not: it opens its
// day fully and is reported. A typing error therefore never closes a day.
TEST(OpeningHours, WeekdayKeysOverrideEveryDayAndMalformedValuesLeaveTheirDaysOpen)
{
    struct Row {
        const char* name;
        std::string everyDay;
        std::array<std::string, 7> weekdays;
        std::array<const char*, 7> expected;  // Describe() of Monday .. Sunday
        std::vector<std::pair<std::string, std::string>> problems;
    };
    const char* open = "open all day";
    const char* closed = "windows:";
    // 08:00-12:00 in minutes: 8 * 60 is 480 and 12 * 60 is 720.
    const char* morning = "windows: 480-720";
    const Row kRows[] = {
        {"nothing set", "", {}, {open, open, open, open, open, open, open}, {}},
        {"blank values are no values", "  ", {"", " ", "", "", "", "", ""}, {open, open, open, open, open, open, open}, {}},
        {"every day", "08:00-12:00", {}, {morning, morning, morning, morning, morning, morning, morning}, {}},
        {"Sunday closed, the rest every day's", "08:00-12:00", {"", "", "", "", "", "", "xiuxi"},
         {morning, morning, morning, morning, morning, morning, closed}, {}},
        {"weekdays alone", "", {"08:00-12:00", "", "", "", "", "", "xiuxi"}, {morning, open, open, open, open, open, closed}, {}},
        {"a malformed day is open, not every day's", "08:00-12:00", {"", "", "8-12", "", "", "", ""},
         {morning, morning, open, morning, morning, morning, morning}, {{"zhou3", "8-12"}}},
        {"a malformed every day leaves the days without their own value open", "08:00-12:00,junk",
         {"", "", "", "", "", "xiuxi", ""}, {open, open, open, open, open, closed, open}, {{"meitian", "08:00-12:00,junk"}}},
        {"every malformed value is reported, in key order", "x", {"", "y", "", "", "", "", "z"},
         {open, open, open, open, open, open, open}, {{"meitian", "x"}, {"zhou2", "y"}, {"zhou7", "z"}}},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.name);
        const ParsedHours parsed = ParseWeekHours(r.everyDay, r.weekdays);
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(Describe(parsed.hours.days[i]), r.expected[i]) << "day " << i + 1;
        // Copied into pairs so that the whole list is compared at once, which checks the number
        // and order of the problems along with their texts.
        std::vector<std::pair<std::string, std::string>> problems;
        for (const HoursProblem& p : parsed.problems)
            problems.emplace_back(p.key, p.value);
        EXPECT_EQ(problems, r.problems);
    }
}

// Asks for single minutes on both sides of each edge. A window includes its start minute and
// excludes its end minute.
TEST(OpeningHours, OpenInsideWindowsAndPastMidnightOnTheDayAfter)
{
    const ParsedHours week = ExampleWeek();
    // If the example itself were misread, its days would fall open and the rows below would fail
    // without showing why.
    ASSERT_TRUE(week.problems.empty());
    ASSERT_FALSE(week.hours.AlwaysOpen());
    struct Row {
        Weekday day;
        int minute;
        bool open;
    };
    // Minutes after midnight belong to the window of the day before. Sunday 01:59 is minute 119,
    // below the end 120 of Saturday's 18:00-02:00, so it is open although Sunday is closed; at
    // minute 120 it no longer is.
    constexpr std::array kRows = {
        Row{Mon, Hm(0, 0), false},  // Sunday is closed: nothing runs past midnight
        Row{Mon, Hm(8, 29), false}, Row{Mon, Hm(8, 30), true},  Row{Mon, Hm(11, 59), true},
        Row{Mon, Hm(12, 0), false}, Row{Mon, Hm(13, 59), false}, Row{Mon, Hm(14, 0), true},
        Row{Mon, Hm(19, 59), true}, Row{Mon, Hm(20, 0), false}, Row{Mon, Hm(23, 59), false},
        Row{Thu, Hm(21, 0), false}, Row{Fri, Hm(21, 59), true},  Row{Fri, Hm(22, 0), false},
        Row{Sat, Hm(0, 30), false},  // Friday's 22:00 is a plain end, not past midnight
        Row{Sat, Hm(8, 30), false},  // Saturday's own value replaces every day's
        Row{Sat, Hm(17, 59), false}, Row{Sat, Hm(18, 0), true}, Row{Sat, Hm(23, 59), true},
        Row{Sun, Hm(0, 0), true},    Row{Sun, Hm(1, 59), true},  // Saturday's window, on a closed Sunday
        Row{Sun, Hm(2, 0), false},   Row{Sun, Hm(12, 0), false}, Row{Sun, Hm(18, 0), false},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "weekday " << r.day << " minute " << r.minute);
        EXPECT_EQ(IsOpen(week.hours, {r.day, r.minute}), r.open);
    }
}

// The day before Monday is Sunday, so the look back has to wrap from the first day to the last.
// Monday 00:59 is minute 59, inside the 60 minutes left of Sunday's window, and Monday's own
// window still applies later that day.
TEST(OpeningHours, AWindowPastMidnightOnSundayRunsIntoMonday)
{
    const ParsedHours week = ParseWeekHours("", {"09:00-10:00", "", "", "", "", "", "22:00-01:00"});
    EXPECT_TRUE(IsOpen(week.hours, {Sun, Hm(23, 0)}));
    EXPECT_TRUE(IsOpen(week.hours, {Mon, Hm(0, 59)}));
    EXPECT_FALSE(IsOpen(week.hours, {Mon, Hm(1, 0)}));
    EXPECT_TRUE(IsOpen(week.hours, {Mon, Hm(9, 0)}));
    EXPECT_FALSE(IsOpen(week.hours, {Mon, Hm(10, 0)}));
    EXPECT_TRUE(IsOpen(week.hours, {Sat, Hm(3, 0)}));  // no rule of its own: open
}

// No file, no section and an empty section must all mean always open, so that a settings file
// written without opening hours changes nothing.
TEST(OpeningHours, ReadsItsSectionFromTheSettingsFile)
{
    TempDir dir;
    const std::filesystem::path file = dir / "opt.ini";
    EXPECT_TRUE(ReadOpeningHours(IniFile(file.string())).hours.AlwaysOpen()) << "no file";
    WriteFileBytes(file, "[canshu]\r\nqiehuan=5\r\n");
    EXPECT_TRUE(ReadOpeningHours(IniFile(file.string())).hours.AlwaysOpen()) << "no section";
    WriteFileBytes(file, "[canshu]\r\nqiehuan=5\r\n[yingye]\r\n");
    EXPECT_TRUE(ReadOpeningHours(IniFile(file.string())).hours.AlwaysOpen()) << "empty section";

    // Section and key names are written in mixed case and the weekdays out of order, because
    // neither may matter. The value of zhou3 is malformed on purpose.
    WriteFileBytes(file,
                   "[canshu]\r\nqiehuan=5\r\n"
                   "[YingYe]\r\nmeitian=08:30-12:00,14:00-20:00\r\nZHOU5=08:30-12:00,14:00-22:00\r\n"
                   "zhou6=18:00-02:00\r\nzhou7=xiuxi\r\nzhou3=9 to 5\r\n");
    ASSERT_TRUE(std::filesystem::exists(file));
    const ParsedHours read = ReadOpeningHours(IniFile(file.string()));
    const ParsedHours example = ExampleWeek();
    // Wednesday is left out: the example gives it the every-day windows, while here its malformed
    // value opens it all day, which is checked separately below.
    for (std::size_t i = 0; i < 7; ++i)
        if (i != Wed - 1) {
            EXPECT_EQ(Describe(read.hours.days[i]), Describe(example.hours.days[i])) << "day " << i + 1;
        }
    EXPECT_FALSE(read.hours.days[Wed - 1].restricted);
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_EQ(read.problems[0].key, "zhou3");
    EXPECT_EQ(read.problems[0].value, "9 to 5");
}

namespace {

// The local clock of a zone with daylight-saving time, for the life of the fixture.
class BerlinClock : public ::testing::Test {
protected:
    // The member has already set TZ when this runs; tzset makes the C library take it over.
    // Without the zone's data the library would fall back to UTC and each expected time would be
    // off by an hour or two, so the missing file is reported first.
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) << "tzdata is missing";
        tzset();
    }
    void TearDown() override
    {
        // The order matters: the variable's scope has to end before tzset, or the C library would
        // read Berlin again and keep it for the tests that follow in this process.
        zone_.reset();
        tzset();
    }

    // Builds a UTC instant from calendar numbers. timegm ignores TZ, where mktime would read the
    // same fields as Berlin time and shift every row. struct tm counts years from 1900 and months
    // from 0, so March 2024 is stored as 124 and 2.
    static std::time_t Utc(int year, int month, int day, int hour, int minute)
    {
        std::tm t{};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        return timegm(&t);
    }

private:
    // An optional, so that TearDown can end the variable's scope itself rather than leave it to
    // the destructor, which runs after the last tzset.
    std::optional<ScopedEnv> zone_{std::in_place, "TZ", "Europe/Berlin"};
};

} // namespace

TEST_F(BerlinClock, LocalTimeFollowsTheZoneOnItsDaylightSavingDays)
{
    struct Row {
        std::time_t utc;
        Weekday day;
        int minute;
    };
    // Midnight falls on a different UTC hour at each end of a changing day: 31 March starts at
    // 23:00 UTC and ends at 22:00 UTC, 23 hours later, and 27 October lasts 25 hours. An offset
    // taken once per day would fail at one of the two ends. The two rows for 02:30 in October show
    // that different instants can give the same local time.
    const std::array kRows = {
        Row{Utc(2024, 1, 15, 7, 30), Mon, Hm(8, 30)},    // winter: UTC+1
        Row{Utc(2024, 7, 15, 6, 30), Mon, Hm(8, 30)},    // summer: UTC+2
        // Sunday 31 March 2024: 02:00 becomes 03:00.
        Row{Utc(2024, 3, 30, 23, 0), Sun, Hm(0, 0)},
        Row{Utc(2024, 3, 31, 0, 59), Sun, Hm(1, 59)},
        Row{Utc(2024, 3, 31, 1, 0), Sun, Hm(3, 0)},
        Row{Utc(2024, 3, 31, 6, 30), Sun, Hm(8, 30)},
        Row{Utc(2024, 3, 31, 21, 59), Sun, Hm(23, 59)},
        Row{Utc(2024, 3, 31, 22, 0), Mon, Hm(0, 0)},
        // Sunday 27 October 2024: 03:00 becomes 02:00, so 02:00-02:59 comes twice.
        Row{Utc(2024, 10, 26, 22, 0), Sun, Hm(0, 0)},
        Row{Utc(2024, 10, 27, 0, 30), Sun, Hm(2, 30)},
        Row{Utc(2024, 10, 27, 1, 30), Sun, Hm(2, 30)},
        Row{Utc(2024, 10, 27, 7, 30), Sun, Hm(8, 30)},
        Row{Utc(2024, 10, 27, 22, 59), Sun, Hm(23, 59)},
        Row{Utc(2024, 10, 27, 23, 0), Mon, Hm(0, 0)},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "UTC " << r.utc);
        const LocalTime local = LocalTimeAt(r.utc);
        EXPECT_EQ(local.isoWeekday, r.day);
        EXPECT_EQ(local.minuteOfDay, r.minute);
    }
}

// The rules see only the weekday and the minute on the clock, never the UTC instant, so a window
// may last longer or shorter than its text says when the clock changes inside it.
TEST_F(BerlinClock, OpeningHoursKeepTheLocalClockOnDaylightSavingDays)
{
    // Sundays open in the morning; Saturday nights run past midnight, across the change.
    const ParsedHours week = ParseWeekHours("", {"", "", "", "", "", "22:00-02:30", "08:30-12:00"});
    ASSERT_TRUE(week.problems.empty());
    struct Row {
        std::time_t utc;
        bool open;
    };
    // In spring the clock jumps from minute 119 to 180, past the window's end at 150, so it closes
    // without ever showing 02:30. In autumn 00:30 UTC is minute 150 and closed, then 01:00 UTC is
    // minute 120 again and open until 01:30 UTC.
    const std::array kRows = {
        // Spring: the local morning opening is an hour earlier in UTC than the day before.
        Row{Utc(2024, 3, 31, 6, 29), false},
        Row{Utc(2024, 3, 31, 6, 30), true},
        Row{Utc(2024, 3, 31, 7, 30), true},
        Row{Utc(2024, 3, 31, 9, 59), true},
        Row{Utc(2024, 3, 31, 10, 0), false},
        // Saturday night's window: 01:59 is open, the next minute is 03:00 and closed.
        Row{Utc(2024, 3, 31, 0, 59), true},
        Row{Utc(2024, 3, 31, 1, 0), false},
        // Autumn: the opening is an hour later in UTC than in spring.
        Row{Utc(2024, 10, 27, 7, 29), false},
        Row{Utc(2024, 10, 27, 7, 30), true},
        Row{Utc(2024, 10, 27, 10, 59), true},
        Row{Utc(2024, 10, 27, 11, 0), false},
        // Saturday night's window ends at 02:30 on the clock: once in summer time, and
        // again after the clock has gone back to 02:00.
        Row{Utc(2024, 10, 27, 0, 29), true},
        Row{Utc(2024, 10, 27, 0, 30), false},
        Row{Utc(2024, 10, 27, 1, 0), true},
        Row{Utc(2024, 10, 27, 1, 30), false},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "UTC " << r.utc);
        EXPECT_EQ(IsOpen(week.hours, LocalTimeAt(r.utc)), r.open);
    }
}

namespace {

// Monday 18 January 2027 .. Sunday 31 January 2027, with their local dates.
LocalTime At(int day, int hours, int minutes)
{
    // 2027-01-18 is a Monday.
    return {(day - 18) % 7 + 1, Hm(hours, minutes), DayNumber(2027, 1, day)};
}

// Gives the name of the programme in force, or the fallback name when there is none, so one string
// comparison covers both. The rows below expect that fallback as "canshu".
std::string NameAt(const ParsedProgrammes& parsed, LocalTime at)
{
    const Programme* p = ProgrammeAt(parsed.programmes, at);
    return p ? p->name : std::string(kNoProgrammeName);
}

// Sorts the pairs as a settings section would be: readable ones become programmes in the order
// given, which decides between equal ranks, and the others are kept as problems with their key and
// text.
ParsedProgrammes Parse(std::initializer_list<std::pair<const char*, const char*>> values)
{
    ParsedProgrammes parsed;
    for (const auto& [key, value] : values)
        if (auto p = ParseProgramme(key, value))
            parsed.programmes.push_back(*p);
        else
            parsed.problems.push_back({key, value});
    return parsed;
}

} // namespace

// A value is days and windows, then a folder, then optionally music, separated by bars. The rank
// follows from the way the days are written.
TEST(Programmes, ParsesDaysWindowsFolderAndMusicAndRejectsTheRest)
{
    struct Row {
        const char* value;
        bool readable;
        ProgrammeRank rank;
        const char* folder;
        std::optional<std::string> music;
    };
    // Music has three states that must stay apart: no third part gives no value, a blank third
    // part gives an empty string, and otherwise it is the path. Blanks after the commas in a list
    // do not end it. For the unreadable rows the columns after the flag are fillers.
    const std::array kRows = {
        Row{"meitian 07:00-10:30 | /srv/slides/breakfast", true, ProgrammeRank::EveryDay, "/srv/slides/breakfast", std::nullopt},
        Row{"zhou6,zhou7 10:00-18:00 | /srv/weekend | /srv/music/weekend.mp3", true, ProgrammeRank::Weekdays, "/srv/weekend",
            "/srv/music/weekend.mp3"},
        Row{"zhou6, zhou7 10:00-12:00, 14:00-18:00|/srv/w|", true, ProgrammeRank::Weekdays, "/srv/w", ""},
        Row{"2027-01-20..2027-01-26 00:00-24:00 | /srv/sale", true, ProgrammeRank::Dated, "/srv/sale", std::nullopt},
        Row{"2027-01-20 22:00-02:00 | /srv/night", true, ProgrammeRank::Dated, "/srv/night", std::nullopt},
        Row{"MeiTian 7:00-8:00 | /a", true, ProgrammeRank::EveryDay, "/a", std::nullopt},
        Row{"", false, {}, "", std::nullopt},
        Row{"meitian 07:00-10:30", false, {}, "", std::nullopt},                    // no folder
        Row{"meitian 07:00-10:30 |  ", false, {}, "", std::nullopt},                // empty folder
        Row{"meitian 07:00-10:30 | /a | /m.mp3 | x", false, {}, "", std::nullopt},  // a fourth part
        Row{"07:00-10:30 | /a", false, {}, "", std::nullopt},                      // no days
        Row{"meitian | /a", false, {}, "", std::nullopt},                          // no windows
        Row{"meitian xiuxi | /a", false, {}, "", std::nullopt},
        Row{"meitian 07:00-07:00 | /a", false, {}, "", std::nullopt},
        Row{"meitian 07:00-25:00 | /a", false, {}, "", std::nullopt},
        Row{"zhou8 07:00-10:00 | /a", false, {}, "", std::nullopt},
        Row{"zhou1,,zhou2 07:00-10:00 | /a", false, {}, "", std::nullopt},
        Row{"2027-02-29 07:00-10:00 | /a", false, {}, "", std::nullopt},             // no such day
        Row{"2027-01-26..2027-01-20 07:00-10:00 | /a", false, {}, "", std::nullopt}, // backwards
        Row{"2027-1-20 07:00-10:00 | /a", false, {}, "", std::nullopt},
        Row{"weekend 07:00-10:00 | /a", false, {}, "", std::nullopt},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.value);
        const std::optional<Programme> p = ParseProgramme("k", r.value);
        ASSERT_EQ(p.has_value(), r.readable);
        // Nothing was parsed and the row expects that, so the remaining columns are not compared.
        if (!p)
            continue;
        EXPECT_EQ(p->rank, r.rank);
        EXPECT_EQ(p->folder, r.folder);
        EXPECT_EQ(p->music, r.music);
    }
    const Programme weekend = *ParseProgramme("k", "zhou6, zhou7 10:00-12:00, 14:00-18:00|/srv/w|");
    // Index 0 is Monday, so zhou6 and zhou7 are the last two.
    EXPECT_EQ(weekend.weekdays, (std::array<bool, 7>{false, false, false, false, false, true, true}));
    ASSERT_EQ(weekend.windows.size(), 2u);
    EXPECT_EQ(weekend.windows[1].startMinute, Hm(14, 0));
    EXPECT_EQ(DayNumber(1970, 1, 1), 0);
    // Days are counted from 1 January 1970 as 0. The difference is 2 because 29 February 2024 lies
    // between; in a common year it would be 1.
    EXPECT_EQ(DayNumber(2024, 3, 1) - DayNumber(2024, 2, 28), 2);
}

// Among the programmes whose windows hold the minute, a dated one beats one for weekdays, which
// beats one for every day. Within a rank the one written first wins.
TEST(Programmes, TheProgrammeInForceByDaysDatesRanksAndPastMidnight)
{
    // Written with the dated programme last and an every-day one after the weekend, so that
    // neither order nor place decides where the rank does.
    const ParsedProgrammes parsed = Parse({
        {"zaocan", "meitian 07:00-10:30 | /srv/breakfast"},
        {"wucan", "meitian 10:00-14:00 | /srv/lunch"},
        {"zhoumo", "zhou6,zhou7 10:00-18:00 | /srv/weekend | /srv/weekend.mp3"},
        {"yewan", "meitian 13:00-15:00 | /srv/other"},
        {"ye", "zhou5 22:00-02:00 | /srv/night"},
        {"bad", "zhou5 22:00 | /srv/x"},
        {"cuxiao", "2027-01-24..2027-01-26 12:00-24:00 | /srv/sale"},
        {"yiye", "2027-01-29 23:00-01:00 | /srv/one-night"},
    });
    // The value of "bad" has a start but no end. It must be reported without disturbing the
    // programmes around it.
    ASSERT_EQ(parsed.problems.size(), 1u);
    EXPECT_EQ(parsed.problems[0].key, "bad");
    struct Row {
        LocalTime at;
        const char* name;
    };
    // On Saturday 30 at 00:59 two nights begun on Friday are still running, and the dated yiye
    // wins over ye. At 01:00 yiye is over and ye takes the screen back until 02:00. On Monday 25
    // at 11:59 the date fits but the window does not, so the rank of cuxiao counts for nothing and
    // wucan is in force.
    const std::array kRows = {
        Row{At(18, 6, 59), "canshu"},   // Monday before breakfast
        Row{At(18, 7, 0), "zaocan"},
        Row{At(18, 10, 15), "zaocan"},  // breakfast and lunch overlap: written first
        Row{At(18, 10, 30), "wucan"},
        Row{At(18, 13, 30), "wucan"},   // lunch and yewan: written first
        Row{At(18, 14, 0), "yewan"},
        Row{At(18, 15, 0), "canshu"},
        Row{At(23, 10, 15), "zhoumo"},  // Saturday: the weekday over both every-day ones
        Row{At(23, 17, 59), "zhoumo"},
        Row{At(23, 18, 0), "canshu"},
        Row{At(24, 10, 0), "zhoumo"},   // Sunday, inside the sale: the date over the weekday
        Row{At(24, 12, 0), "cuxiao"},
        Row{At(25, 11, 59), "wucan"},   // a day of the sale, before its window
        Row{At(25, 12, 0), "cuxiao"},
        Row{At(26, 23, 59), "cuxiao"},  // its last day, both days included
        Row{At(27, 12, 0), "wucan"},
        Row{At(19, 12, 0), "wucan"},
        // Friday 22 night runs into Saturday until 02:00, and no further.
        Row{At(22, 21, 59), "canshu"},
        Row{At(22, 22, 0), "ye"},
        Row{At(23, 1, 59), "ye"},
        Row{At(23, 2, 0), "canshu"},
        Row{At(21, 1, 0), "canshu"},    // Thursday morning: no Wednesday night
        // A dated night past midnight is on the date it starts on: Friday 29 23:00 to
        // Saturday 30 01:00, over Friday's own night.
        Row{At(29, 22, 30), "ye"},
        Row{At(29, 23, 0), "yiye"},
        Row{At(30, 0, 59), "yiye"},
        Row{At(30, 1, 0), "ye"},
        Row{At(30, 2, 0), "canshu"},
        Row{At(29, 0, 30), "canshu"},   // the night before its date is not its
    };
    for (const Row& r : kRows) {
        // Taking away day 0 of January turns the day number back into the day of the month, the
        // figure given to At in the rows.
        SCOPED_TRACE(testing::Message() << "day " << r.at.dayNumber - DayNumber(2027, 1, 0) << " minute " << r.at.minuteOfDay);
        EXPECT_EQ(NameAt(parsed, r.at), r.name);
    }
    // With no programmes the answer is null, which is what NameAt relies on for its fallback.
    EXPECT_EQ(ProgrammeAt({}, At(18, 12, 0)), nullptr);
}

// The order of the programmes has to be that of the lines in the file, since it decides between
// equal ranks.
TEST(Programmes, ReadsItsSectionInTheOrderWrittenAndTellsTheValuesItCannotRead)
{
    TempDir dir;
    const std::filesystem::path file = dir / "opt.ini";
    EXPECT_TRUE(ReadProgrammes(IniFile(file.string())).programmes.empty()) << "no file";
    WriteFileBytes(file, "[canshu]\r\npicpath=/a\r\n[jiemu]\r\n");
    EXPECT_TRUE(ReadProgrammes(IniFile(file.string())).programmes.empty()) << "empty section";
    // ZHOUMO repeats zhoumo in another letter case: the first counts and the second is dropped
    // without being reported. The meitian line under [yingye] belongs to another section and must
    // not be read as a programme.
    WriteFileBytes(file,
        "[canshu]\r\npicpath=/a\r\n"
        "[JieMu]\r\nzhoumo=zhou6,zhou7 10:00-18:00 | /srv/weekend\r\nhuai=meitian 9 to 5 | /srv/x\r\n"
        "zaocan=meitian 07:00-10:30 | /srv/breakfast | \r\nZHOUMO=meitian 00:00-24:00 | /srv/second\r\n"
        "[yingye]\r\nmeitian=08:00-20:00\r\n");
    const ParsedProgrammes read = ReadProgrammes(IniFile(file.string()));
    ASSERT_EQ(read.programmes.size(), 2u);
    EXPECT_EQ(read.programmes[0].name, "zhoumo");
    EXPECT_EQ(read.programmes[0].folder, "/srv/weekend");
    EXPECT_EQ(read.programmes[1].name, "zaocan");
    // The value ends in a bar with nothing after it, so music is present but empty, not absent.
    EXPECT_EQ(read.programmes[1].music, std::optional<std::string>(""));
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_EQ(read.problems[0].key, "huai");
    EXPECT_EQ(read.problems[0].value, "meitian 9 to 5 | /srv/x");
}

// Runs the conversion from UTC and the choice of programme together, for a weekday's night and for
// a dated window whose start is skipped by the clock.
TEST_F(BerlinClock, ProgrammesKeepTheLocalClockOnADaylightSavingNight)
{
    // Sunday 27 October 2024, 03:00 summer time becomes 02:00: the night programme of
    // Saturday 26 runs to 02:30 on the clock, once in summer time and once more after.
    const ParsedProgrammes parsed = Parse({
        {"ye", "zhou6 22:00-02:30 | /srv/night"},
        {"zaocan", "meitian 08:30-12:00 | /srv/breakfast"},
        {"chun", "2024-03-31 02:00-03:30 | /srv/spring"},
    });
    ASSERT_TRUE(parsed.problems.empty());
    struct Row {
        std::time_t utc;
        const char* name;
    };
    // On 31 March the clock goes from 01:59 to 03:00, minute 180, which lies inside the 120 to 210
    // of chun, so it starts there although 02:00 never comes. It ends at 03:30 and has run for 30
    // minutes. In October ye comes back at 01:00 UTC, when the clock shows minute 120 again, below
    // its end at 150.
    const std::array kRows = {
        Row{Utc(2024, 10, 26, 19, 59), "canshu"},  // 21:59 summer time
        Row{Utc(2024, 10, 26, 20, 0), "ye"},
        Row{Utc(2024, 10, 27, 0, 29), "ye"},       // 02:29 summer time
        Row{Utc(2024, 10, 27, 0, 30), "canshu"},
        Row{Utc(2024, 10, 27, 1, 0), "ye"},        // 02:00 again, winter time
        Row{Utc(2024, 10, 27, 1, 30), "canshu"},
        Row{Utc(2024, 10, 27, 7, 29), "canshu"},
        Row{Utc(2024, 10, 27, 7, 30), "zaocan"},   // 08:30 winter time
        // 31 March 2024: 02:00 becomes 03:00, so the dated window starts at 03:00.
        Row{Utc(2024, 3, 31, 0, 59), "ye"},        // 01:59, Saturday's night
        Row{Utc(2024, 3, 31, 1, 0), "chun"},
        Row{Utc(2024, 3, 31, 1, 29), "chun"},
        Row{Utc(2024, 3, 31, 1, 30), "canshu"},
        Row{Utc(2024, 3, 31, 6, 30), "zaocan"},    // 08:30 summer time
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "UTC " << r.utc);
        EXPECT_EQ(NameAt(parsed, LocalTimeAt(r.utc)), r.name);
    }
}
