/*
 * Checks when a Timer calls its handler, using a ManualTimerService whose time moves only as far
 * as a test advances it. A test typically makes a timer, attaches a handler that notes the clock's
 * time, advances the clock and compares the noted times with those worked out by hand. Together
 * the tests fix which calls start a new count, which leave a running count alone and which leave
 * the timer stopped, and what follows when the service refuses a count or the handler throws.
 */
#include "Errors.h"
#include "ManualTimerService.h"
#include "Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

class TimerTest : public ::testing::Test {
protected:
    ManualTimerService clock;
    std::vector<std::string> reports;
    std::vector<std::uint64_t> ticks;

    std::unique_ptr<Timer> makeTimer()
    {
        return std::make_unique<Timer>(clock, [this](const std::exception& e) { reports.emplace_back(e.what()); });
    }
    std::function<void()> recordTicks()
    {
        // The time is read when the handler runs, so one long advance must show each due time in
        // turn, not its final time.
        return [this] { ticks.push_back(clock.now()); };
    }
};

} // namespace

TEST_F(TimerTest, ANewTimerIsEnabledWithInterval1000AndArmsWhenAHandlerIsAttached)
{
    auto timer = makeTimer();
    EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(timer->Interval(), 1000u);
    // With no handler attached nothing counts, so these 5000 ms do not bring the first tick
    // forward. The count starts at 5000, and the advance to 8500 stops short of a tick at 9000.
    clock.advance(5000);
    EXPECT_EQ(clock.runningCounts(), 0u);
    timer->SetOnTimer(recordTicks());
    clock.advance(3500);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{6000, 7000, 8000}));
}

TEST_F(TimerTest, SettingTheHeldValueLeavesTheCountAlone)
{
    auto timer = makeTimer();
    timer->SetInterval(3000);
    timer->SetOnTimer(recordTicks());
    clock.advance(2000);
    // Had either call restarted the count at 2000, the first tick would come at 5000 and the list
    // would still be empty at 3000.
    timer->SetInterval(3000);
    timer->SetEnabled(true);
    clock.advance(1000);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{3000}));
}

TEST_F(TimerTest, AnEffectiveChangeStartsAFullNewCount)
{
    auto timer = makeTimer();
    timer->SetInterval(3000);
    timer->SetOnTimer(recordTicks());
    clock.advance(2000);
    timer->SetInterval(2500);  // new count from 2000
    clock.advance(3000);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{4500}));
    timer->SetEnabled(false);
    clock.advance(10000);
    EXPECT_EQ(ticks.size(), 1u);
    timer->SetEnabled(true);  // at 15000
    clock.advance(2500);
    EXPECT_EQ(ticks.back(), 17500u);
}

TEST_F(TimerTest, AttachingAHandlerAlwaysReArms)
{
    auto timer = makeTimer();
    timer->SetOnTimer(recordTicks());
    clock.advance(600);
    // The first count would have ended at 1000. The new one starts at 600, so nothing has fired by
    // 1200 and the tick comes at 1600.
    timer->SetOnTimer(recordTicks());
    clock.advance(600);
    EXPECT_TRUE(ticks.empty());
    clock.advance(400);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{1600}));
}

TEST_F(TimerTest, IntervalZeroOrAboveTheLongestCountNeverFires)
{
    auto timer = makeTimer();
    timer->SetOnTimer(recordTicks());
    timer->SetInterval(0);
    clock.advance(100000);
    // One more than the longest count: the timer keeps the value and reports it back, but does not
    // count.
    timer->SetInterval(0x80000000u);
    EXPECT_FALSE(timer->Counting());
    clock.advance(100000);
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(timer->Interval(), 0x80000000u);
    timer->SetInterval(0x7FFFFFFFu);
    EXPECT_TRUE(timer->Counting());
}

TEST_F(TimerTest, TheHandlerCanChangeItsOwnInterval)
{
    auto timer = makeTimer();
    timer->SetInterval(3000);
    timer->SetOnTimer([&] {
        ticks.push_back(clock.now());
        // Set during the tick at 3000, the new interval counts from that moment, giving 8000 and
        // then 13000.
        timer->SetInterval(5000);
    });
    clock.advance(13000);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{3000, 8000, 13000}));
}

TEST_F(TimerTest, ARefusedCountThrowsAndKeepsTheValue)
{
    auto timer = makeTimer();
    timer->SetOnTimer(recordTicks());
    clock.refuseNewCounts(true);
    try {
        timer->SetInterval(2000);
        ADD_FAILURE() << "no error";
    } catch (const TimerUnavailableError& e) {
        EXPECT_STREQ(e.what(), "Not enough timers available");
    }
    // The new value is stored although its count was refused, so the timer is left enabled in
    // settings but not counting.
    EXPECT_EQ(timer->Interval(), 2000u);
    EXPECT_FALSE(timer->Counting());
    clock.refuseNewCounts(false);
    clock.advance(10000);
    EXPECT_TRUE(ticks.empty());
    timer->SetInterval(2000);  // the held value: still nothing runs
    clock.advance(10000);
    EXPECT_TRUE(ticks.empty());
}

TEST_F(TimerTest, ErrorsGoToTheReportAndTheTimerStaysArmed)
{
    auto timer = makeTimer();
    timer->SetOnTimer([&] {
        ticks.push_back(clock.now());
        throw IntegerFormatError("'abc' is not a valid integer value");
    });
    clock.advance(3000);
    EXPECT_EQ(ticks.size(), 3u);
    EXPECT_EQ(reports, std::vector<std::string>(3, "'abc' is not a valid integer value"));
}

TEST_F(TimerTest, WhileItsReportIsOpenATimerDoesNotRunItsHandler)
{
    auto failing = makeTimer();
    auto other = makeTimer();
    std::vector<std::uint64_t> otherTicks;
    int openReports = 0;
    int mostOpen = 0;
    // The report box runs a modal loop: 10 s pass while it is open.
    failing = std::make_unique<Timer>(clock, [&](const std::exception&) {
        ++openReports;
        mostOpen = std::max(mostOpen, openReports);
        // Advances the clock from within the outer advance, from 1000 to 11000. The failing
        // timer's interval passes ten times here, yet neither its handler nor a second report may
        // run.
        clock.advance(10000);
        --openReports;
    });
    failing->SetOnTimer([&] {
        ticks.push_back(clock.now());
        throw IntegerFormatError("bad");
    });
    other->SetOnTimer([&] { otherTicks.push_back(clock.now()); });
    clock.advance(1000);
    EXPECT_EQ(mostOpen, 1);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(otherTicks.size(), 11u);  // other timers go on inside the modal loop (1000..11000)
    // Once dismissed, the failing timer ticks again (and reports again).
    clock.advance(1000);
    EXPECT_EQ(ticks.size(), 2u);
}

TEST_F(TimerTest, DestroyingATimerDisarmsIt)
{
    auto timer = makeTimer();
    timer->SetOnTimer(recordTicks());
    timer.reset();
    EXPECT_EQ(clock.runningCounts(), 0u);
    clock.advance(5000);
    EXPECT_TRUE(ticks.empty());
}
