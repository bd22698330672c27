// The opening-hours watch on a manual clock and a wall clock that runs with it: when it
// checks, what it sees of a clock set with and without a notice, and what it tells.
#include "FailureLog.h"
#include "FakeWallClock.h"
#include "ManualTimerService.h"
#include "OpeningHoursWatch.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <time.h>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;
using namespace std::chrono_literals;

namespace {

// Both clocks run together: wall takes its elapsed time from timers, so timers.advance() moves the
// two at once. A test writes opt.ini, calls startAt(), then advances and compares what the
// callback put in changes. wall.Set() moves the wall clock silently, while wall.Jump() also gives
// the watch its notice.
class OpeningHoursWatchTest : public ::testing::Test {
protected:
    // zone_ has put TZ=UTC in the environment by now, but the C library takes it up on tzset().
    void SetUp() override { tzset(); }
    void TearDown() override
    {
        // The watch ends while the clocks and the log it was given still exist. zone_ goes before
        // tzset(), so that the C library reads the TZ that is left after it.
        watch.reset();
        zone_.reset();
        tzset();
    }

    void writeHours(const std::string& section)
    {
        // Writes the whole file anew, so a second call in a test replaces the section of the
        // first.
        WriteFileBytes(ini, "[canshu]\r\nqiehuan=3\r\n" + section);
        ASSERT_TRUE(std::filesystem::exists(ini));
    }
    void startAt(std::chrono::system_clock::time_point wallStart)
    {
        // The clock is set before the watch is built, so the state the watch starts with belongs
        // to wallStart.
        wall.Set(wallStart);
        watch.emplace(timers, wall, ini.string(), &failures, [this](bool open) {
            changes.push_back({open, wall.Now()});
        });
    }

    struct Change {
        bool open;
        std::chrono::system_clock::time_point at;
    };

    std::optional<ScopedEnv> zone_{std::in_place, "TZ", "UTC"};
    TempDir dir;
    std::filesystem::path ini = dir / "opt.ini";
    ManualTimerService timers;
    FakeWallClock wall{{}, [this] { return std::chrono::milliseconds(timers.now()); }};
    std::ostringstream failureText;
    FailureLog failures{failureText};
    std::vector<Change> changes;
    // Declared last, so it is destroyed before the members it was given; the optional lets a test
    // end it early.
    std::optional<OpeningHoursWatch> watch;
};

} // namespace

TEST_F(OpeningHoursWatchTest, WithoutHoursTheShowStaysOpenAndTheWatchKeepsChecking)
{
    writeHours("");
    startAt(Monday(23, 59, 30));
    EXPECT_TRUE(watch->Open());
    EXPECT_TRUE(wall.Watched());
    // Runs past midnight to 00:02:30 on Tuesday. The one count still running afterwards is the
    // next check.
    timers.advance(3 * 60'000);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(timers.runningCounts(), 1u);
    EXPECT_EQ(failureText.str(), "");
}

TEST_F(OpeningHoursWatchTest, ClosesAndOpensOnTheWholeMinuteOfTheWallClock)
{
    writeHours("[yingye]\r\nmeitian=08:00-12:00,12:02-20:00\r\n");
    // From 11:59:30.250 it is 29,750 ms to noon, so 29,749 must change nothing and one more must
    // close. Checks spaced 60 s from the start would come at 12:00:30.250 instead.
    startAt(Monday(11, 59, 30) + 250ms);
    EXPECT_TRUE(watch->Open());
    timers.advance(29'749);
    EXPECT_TRUE(changes.empty()) << "still 11:59:59.999";
    timers.advance(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].open);
    EXPECT_EQ(changes[0].at, Monday(12, 0));
    EXPECT_FALSE(watch->Open());
    timers.advance(2 * 60'000);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[1].open);
    EXPECT_EQ(changes[1].at, Monday(12, 2));
}

TEST_F(OpeningHoursWatchTest, StartingOutsideTheHoursIsClosedWithoutAChange)
{
    writeHours("[yingye]\r\nzhou1=xiuxi\r\n");
    // The callback is for changes, so the closed state at the start shows in Open() alone.
    // Fourteen hours on it is midnight, and Tuesday opens.
    startAt(Monday(10, 0));
    EXPECT_FALSE(watch->Open());
    EXPECT_TRUE(changes.empty());
    // Tuesday has no rule of its own.
    timers.advance(14 * 60 * 60'000);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].open);
    EXPECT_EQ(changes[0].at, Monday(24, 0));
}

TEST_F(OpeningHoursWatchTest, AClockSetAcrossABoundaryIsSeenAtOnceWithANoticeAndWithinAMinuteWithout)
{
    writeHours("[yingye]\r\nmeitian=08:00-20:00\r\n");
    startAt(Monday(10, 0, 20));
    // Network time arrives: the clock was hours behind.
    wall.Jump(Monday(21, 0, 5));
    // The count running since 10:00:20 had 40 s to go; the notice has to bring the check without
    // it.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].open);
    EXPECT_EQ(timers.now(), 0u);

    // Set back behind the program's back: the next check sees it, within a minute.
    wall.Set(Monday(9, 30, 0));
    // At 21:00:05 the next whole minute was 55 s away, so the silent set is seen at 9:30:55.
    timers.advance(60'000);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[1].open);
    EXPECT_LE(timers.now(), 60'000u);
    // The checks keep to the whole minutes of the clock as it is now.
    const auto seen = changes[1].at;
    EXPECT_EQ(seen, Monday(9, 30, 55)) << "the count set at 21:00:05 came due";
    wall.Set(Monday(19, 59, 59));
    // The check comes within these 60 s, so at 20:00:59 at the latest.
    timers.advance(60'000);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_FALSE(changes[2].open);
    EXPECT_LT(changes[2].at, Monday(20, 1));
}

TEST_F(OpeningHoursWatchTest, HoursEditedInTheFileTakeEffectAtTheNextMinute)
{
    writeHours("");
    startAt(Monday(15, 0, 10));
    writeHours("[yingye]\r\nmeitian=08:00-12:00\r\n");
    // Brings the clock to 15:00:59.999, one millisecond before the check that reads the edited
    // file.
    timers.advance(49'999);
    EXPECT_TRUE(changes.empty());
    timers.advance(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FALSE(changes[0].open);
    EXPECT_EQ(changes[0].at, Monday(15, 1));
}

TEST_F(OpeningHoursWatchTest, AMalformedValueIsToldOnceAndItsDayStaysOpen)
{
    writeHours("[yingye]\r\nmeitian=08:00-09:00\r\nzhou1=8-17\r\n");
    // 15:00 lies outside 08:00-09:00, so falling back from the bad zhou1 to meitian would show as
    // closed.
    startAt(Monday(15, 0));
    timers.advance(5 * 60'000);
    EXPECT_TRUE(watch->Open());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(failureText.str(),
        "lumivane: setting [yingye] zhou1=8-17: not opening hours (HH:MM-HH:MM,... or xiuxi); that day is open all day\n");
    writeHours("[yingye]\r\nmeitian=8:00-9:00 and more\r\nzhou1=8-17\r\n");
    // The unchanged zhou1 adds no second line; the newly bad meitian adds its own.
    timers.advance(60'000);
    EXPECT_EQ(failureText.str(),
        "lumivane: setting [yingye] zhou1=8-17: not opening hours (HH:MM-HH:MM,... or xiuxi); that day is open all day\n"
        "lumivane: setting [yingye] meitian=8:00-9:00 and more: not opening hours (HH:MM-HH:MM,... or xiuxi); the days "
        "without a value of their own are open all day\n");
}

TEST_F(OpeningHoursWatchTest, AnEndedWatchChecksNoMore)
{
    writeHours("[yingye]\r\nmeitian=08:00-20:00\r\n");
    startAt(Monday(19, 59));
    // A live watch would close at 20:00, so both the passing minutes and the notice would show in
    // changes.
    watch.reset();
    EXPECT_FALSE(wall.Watched());
    EXPECT_EQ(timers.runningCounts(), 0u);
    timers.advance(2 * 60'000);
    wall.Jump(Monday(23, 0));
    EXPECT_TRUE(changes.empty());
}

TEST_F(OpeningHoursWatchTest, TheProgrammeInForceChangesOnTheWholeMinuteAndABadValueIsToldOnce)
{
    // Monday 3 June 2024: the dated programme beats the every-day one from 12:01.
    writeHours("[jiemu]\r\nwucan=meitian 12:00-14:00 | /srv/lunch\r\nhuai=zhou1 12 | /srv/x\r\n"
               "tian=2024-06-03 12:01-12:02 | /srv/day | \r\n");
    std::vector<std::string> seen;
    startAt(Monday(11, 59, 30));
    // "canshu" stands for no programme in force. The name is read inside the callback, so the new
    // programme must already be in force when it is called.
    watch->OnProgrammeChange([&] { seen.push_back(watch->ProgrammeInForce() ? watch->ProgrammeInForce()->name : "canshu"); });
    EXPECT_FALSE(watch->ProgrammeInForce().has_value());
    timers.advance(29'999);
    EXPECT_TRUE(seen.empty());
    timers.advance(1);
    EXPECT_EQ(seen, (std::vector<std::string>{"wucan"}));
    EXPECT_EQ(watch->ProgrammeInForce()->folder, "/srv/lunch");
    // Without a second bar music has no value; the bare bar after /srv/day gives an empty string,
    // which is a different state.
    EXPECT_FALSE(watch->ProgrammeInForce()->music.has_value());
    timers.advance(60'000);
    EXPECT_EQ(seen, (std::vector<std::string>{"wucan", "tian"}));
    EXPECT_EQ(watch->ProgrammeInForce()->music, std::optional<std::string>(""));
    // The end minute is excluded: at 12:02 tian is over and wucan, which runs to 14:00, comes
    // back.
    timers.advance(60'000);
    EXPECT_EQ(seen, (std::vector<std::string>{"wucan", "tian", "wucan"}));
    // The folder of the programme in force edited: the same name, another programme.
    writeHours("[jiemu]\r\nwucan=meitian 12:00-14:00 | /srv/lunch2\r\nhuai=zhou1 12 | /srv/x\r\n");
    timers.advance(60'000);
    EXPECT_EQ(seen, (std::vector<std::string>{"wucan", "tian", "wucan", "wucan"}));
    EXPECT_EQ(watch->ProgrammeInForce()->folder, "/srv/lunch2");
    timers.advance(3 * 60'000);
    EXPECT_EQ(seen.size(), 4u) << "no change, nothing told";
    // huai has no HH:MM-HH:MM range. It is told once, although the checks go on and the file is
    // rewritten with it.
    EXPECT_EQ(failureText.str(),
        "lumivane: setting [jiemu] huai=zhou1 12 | /srv/x: not a programme (<days> HH:MM-HH:MM,... | <folder> [| "
        "<music>]); that programme is left out\n");
}
