#include "Errors.h"
#include "FailureLog.h"
#include "FakeMediaDevice.h"
#include "MusicPlayer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;

namespace {

using Log = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs the event loop until done() holds, or timeoutMs passed; whether it holds.
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

std::vector<std::string> Lines(const std::ostringstream& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class MusicPlayerTest : public ::testing::Test {
protected:
    FakeMediaDevice device;
    std::ostringstream failureLines;
    FailureLog failures{failureLines};
    std::unique_ptr<MusicPlayer> player = std::make_unique<MusicPlayer>(&device, &failures, MusicPlayer::OutputRetry{10ms, 40ms});
    std::vector<PlayOutcome> notices;

    void SetUp() override
    {
        device.AddMedium("a.mp3", 1000);
        device.AddMedium("b.mp3", 2000);
        device.AddMedium("c.mp3", 3000);
        player->onPlayEnded = [this] { notices.push_back(player->LastOutcome()); };
    }
    // Waits until the worker has done what was asked, then hands over the notices.
    void settle()
    {
        ASSERT_TRUE(player->WaitUntilIdle(5s));
        QCoreApplication::sendPostedEvents();
    }
    void openAndPlay(const std::string& name)
    {
        player->musicFile = name;
        player->Open();
        player->Play();
        settle();
    }
};

std::string OpenError(MusicPlayer& player)
{
    try {
        player.Open();
    } catch (const MusicError& e) {
        return e.what();
    }
    return "(opened)";
}

TEST_F(MusicPlayerTest, OpenClosesTheOpenDeviceFirstAndStandsAtTheBeginning)
{
    openAndPlay("a.mp3");
    device.Advance(400);
    device.ClearLog();
    player->musicFile = "b.mp3";
    player->Open();
    // Answered within the wait: open on return.
    EXPECT_TRUE(player->DeviceOpen());
    EXPECT_FALSE(player->Opening());
    settle();
    EXPECT_EQ(device.Log(), (Log{"close", "open b.mp3"}));
    EXPECT_EQ(device.OpenName(), "b.mp3");
    EXPECT_EQ(device.Position(), 0);
}

// The media layer's text for a failed open, and the text the player gives for it.
struct FailTextRow {
    const char* failText;
    const char* expected;
};
constexpr std::array kFailTextRows{
    FailTextRow{"Resource not found.", "Resource not found."},
    FailTextRow{"", "Unknown error code"},
};

TEST_F(MusicPlayerTest, AFailedOpenRaisesTheLayersTextOrUnknownErrorCode)
{
    for (const FailTextRow& row : kFailTextRows) {
        SCOPED_TRACE(row.failText);
        openAndPlay("a.mp3");
        device.failText = row.failText;
        player->musicFile = "missing.mp3";
        EXPECT_EQ(OpenError(*player), row.expected);
        EXPECT_EQ(player->ErrorMessage(), row.failText);
        // The earlier device was closed by the open step: nothing is open any more.
        EXPECT_FALSE(player->DeviceOpen());
        EXPECT_FALSE(player->Opening());
        settle();
        EXPECT_FALSE(device.IsOpen());
    }
    EXPECT_EQ(failureLines.str(), "");  // a failing file is the caller's to tell
}

TEST_F(MusicPlayerTest, WithoutASoundDeviceEveryOpenFails)
{
    MusicPlayer silent(std::shared_ptr<MediaDevice>{});
    silent.musicFile = "a.mp3";
    EXPECT_EQ(OpenError(silent), "Unknown error code");
    EXPECT_FALSE(silent.DeviceOpen());
    EXPECT_THROW(silent.Play(), MusicError);
}

TEST_F(MusicPlayerTest, PlayWithNothingOpenRaisesNoDeviceOpen)
{
    try {
        player->Play();
        FAIL() << "Play did not throw";
    } catch (const MusicError& e) {
        EXPECT_STREQ(e.what(), "No MCI device open");
    }
    settle();
    EXPECT_TRUE(device.Log().empty());
}

TEST_F(MusicPlayerTest, PlayRewindsOnlyAMediumThatStandsAtItsEnd)
{
    openAndPlay("a.mp3");
    EXPECT_EQ(device.Log(), (Log{"open a.mp3", "status", "play"}));

    device.Advance(1000);
    device.ClearLog();
    player->Play();
    settle();
    EXPECT_EQ(device.Log(), (Log{"status", "seek", "play"}));
    EXPECT_EQ(device.Position(), 0);

    player->rewindAtEnd = false;
    device.Advance(1000);
    device.ClearLog();
    player->Play();
    settle();
    EXPECT_EQ(device.Log(), (Log{"play"}));
}

TEST_F(MusicPlayerTest, EachPlayGetsExactlyOneNoticeWithItsOutcome)
{
    openAndPlay("a.mp3");
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});

    player->Play();
    settle();
    device.FailPlay();
    settle();
    EXPECT_EQ(notices.back(), PlayOutcome::Failed);

    player->Play();
    settle();
    player->Play();  // takes the place of the play before it
    settle();
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[2], PlayOutcome::Superseded);
    EXPECT_EQ(notices[3], PlayOutcome::Completed);

    player->Play();
    settle();
    player->Close();
    settle();
    device.Advance(1000);  // a closed device reports nothing; and if it did, nothing is pending
    settle();
    EXPECT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[4], PlayOutcome::Aborted);
}

TEST_F(MusicPlayerTest, AFailureOfTheMediumIsNotTriedAgain)
{
    openAndPlay("a.mp3");
    device.ClearLog();
    device.FailPlay();
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Failed});
    // Nothing is reopened or replayed, however long one waits for it.
    std::this_thread::sleep_for(100ms);
    settle();
    EXPECT_TRUE(device.Log().empty());
    EXPECT_EQ(failureLines.str(), "");
}

TEST_F(MusicPlayerTest, ReopeningDuringAPlayAbortsIt)
{
    openAndPlay("a.mp3");
    openAndPlay("b.mp3");
    EXPECT_EQ(notices, std::vector{PlayOutcome::Aborted});
}

TEST_F(MusicPlayerTest, ANoticeWithAnUnknownCodeKeepsTheOutcomeButRunsTheHandler)
{
    openAndPlay("a.mp3");
    device.FailPlay();
    player->Play();
    settle();
    device.EndPlay(16);
    settle();
    EXPECT_EQ(notices, (std::vector{PlayOutcome::Failed, PlayOutcome::Failed}));
}

TEST_F(MusicPlayerTest, ARefusedPlayGetsNoNotice)
{
    player->musicFile = "a.mp3";
    player->Open();
    settle();
    device.refusePlay = true;
    EXPECT_NO_THROW(player->Play());
    settle();
    device.EndPlay(kNoticeSuccessful);
    settle();
    EXPECT_TRUE(notices.empty());
}

TEST_F(MusicPlayerTest, NoticesAreHandledInsideANestedEventLoop)
{
    openAndPlay("a.mp3");
    device.Advance(1000);
    ASSERT_TRUE(player->WaitUntilIdle(5s));
    QEventLoop modal;
    QTimer::singleShot(0, &modal, &QEventLoop::quit);
    modal.exec();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

TEST_F(MusicPlayerTest, NoNoticeOutlivesThePlayer)
{
    openAndPlay("a.mp3");
    device.Advance(1000);  // posted, not yet handled
    int handled = 0;
    player->onPlayEnded = [&handled] { ++handled; };
    player.reset();
    EXPECT_FALSE(device.IsOpen());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(handled, 0);
}

TEST_F(MusicPlayerTest, ARecreatedNoticeHandleLosesTheNoticesOfEarlierPlays)
{
    openAndPlay("a.mp3");
    device.Advance(1000);  // posted, not yet handled
    player->RecreateNoticeHandle();
    player->Play();
    settle();
    device.Advance(500);
    player->RecreateNoticeHandle();
    device.Advance(500);  // the pass that was playing ends; its notice is lost
    settle();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(player->DeviceOpen());

    player->Play();  // later plays report as before
    settle();
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

// The device waits in the kernel (a share that stopped answering): the GUI thread is
// given back within the open's wait, and the outcome follows as an event.
TEST_F(MusicPlayerTest, AnOpenThatOutlastsItsWaitOpensLaterAndAPlayAskedMeanwhileStarts)
{
    device.HoldOpens();
    player->musicFile = "a.mp3";
    EXPECT_NO_THROW(player->Open());
    // Open returned while the device still had the open: it did not wait for it.
    EXPECT_TRUE(device.OpenWaiting());
    EXPECT_TRUE(player->Opening());
    EXPECT_FALSE(player->DeviceOpen());
    EXPECT_NO_THROW(player->Play());

    device.ReleaseOpens();
    ASSERT_TRUE(RunUntil([&] { return player->DeviceOpen(); }));
    EXPECT_FALSE(player->Opening());
    settle();
    EXPECT_EQ(device.Log(), (Log{"open a.mp3", "status", "play"}));
    EXPECT_TRUE(device.Playing());
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

TEST_F(MusicPlayerTest, AnOpenThatFailsLateIsToldThroughOnOpenFailedAndItsPlayIsDropped)
{
    std::vector<std::string> reasons;
    player->onOpenFailed = [&reasons](const std::string& reason) { reasons.push_back(reason); };
    for (const FailTextRow& row : kFailTextRows) {
        SCOPED_TRACE(row.failText);
        reasons.clear();
        device.failText = row.failText;
        device.HoldOpens();
        player->musicFile = "missing.mp3";
        EXPECT_NO_THROW(player->Open());
        EXPECT_NO_THROW(player->Play());
        device.ReleaseOpens();
        ASSERT_TRUE(RunUntil([&] { return !player->Opening(); }));
        EXPECT_EQ(reasons, std::vector<std::string>{row.expected});
        EXPECT_FALSE(player->DeviceOpen());
        EXPECT_THROW(player->Play(), MusicError);
        settle();
        EXPECT_EQ(device.Log().back(), "open missing.mp3");
        EXPECT_TRUE(notices.empty());
    }
}

TEST_F(MusicPlayerTest, WhileTheDeviceHangsTheRequestsMergeIntoOneOfEach)
{
    device.HoldOpens();
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        player->musicFile = name;
        player->Open();
        player->Play();
        player->Play();
    }
    ASSERT_TRUE(device.OpenWaiting());
    device.ReleaseOpens();
    settle();
    // The open in flight ends; of the rest only the latest open and one play are made.
    EXPECT_EQ(device.Log(), (Log{"open a.mp3", "close", "open c.mp3", "status", "play"}));
    ASSERT_TRUE(RunUntil([&] { return player->DeviceOpen(); }));
    device.Advance(3000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

TEST(MusicPlayerLeftBehind, APlayerWhoseDeviceHangsGoesAtOnceAndItsWorkerEndsOnItsOwnLater)
{
    auto device = std::make_shared<FakeMediaDevice>();
    device->AddMedium("a.mp3", 1000);
    const std::weak_ptr<FakeMediaDevice> watched = device;
    int handled = 0;
    {
        MusicPlayer player{std::shared_ptr<MediaDevice>(device)};
        player.onPlayEnded = [&handled] { ++handled; };
        player.onOpenFailed = [&handled](const std::string&) { ++handled; };
        device->HoldOpens();
        player.musicFile = "a.mp3";
        player.Open();
        player.Play();
    }
    // The player has gone while its worker still waits in the device.
    EXPECT_TRUE(device->OpenWaiting());
    device->ReleaseOpens();
    device.reset();
    // The worker finishes the open, closes the device and ends; the device goes with the
    // last of what it held.
    ASSERT_TRUE(RunUntil([&] { return watched.expired(); }));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(handled, 0);
}

TEST_F(MusicPlayerTest, AnOutputLostDuringAPlayComesBackAndTheFilePlaysFromItsBeginning)
{
    openAndPlay("a.mp3");
    device.Advance(400);
    device.ClearLog();
    device.LoseOutput("Disconnected: Connection terminated");
    // Tries that fail on the output, a while.
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 3; }));
    EXPECT_FALSE(device.IsOpen());
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return device.Playing(); }));
    settle();
    EXPECT_EQ(device.Position(), 0);
    const Log log = device.Log();
    EXPECT_EQ(log.front(), "close");
    EXPECT_EQ(log.back(), "play");
    EXPECT_TRUE(std::all_of(log.begin() + 1, log.end() - 1, [](const std::string& s) { return s == "open a.mp3"; }));
    EXPECT_TRUE(notices.empty());  // the play goes on
    EXPECT_TRUE(player->DeviceOpen());
    EXPECT_EQ(Lines(failureLines), (std::vector<std::string>{
                                       "lumivane: music a.mp3: sound output lost: Disconnected: Connection terminated",
                                       "lumivane: music a.mp3: sound output back",
                                   }));

    // That play still gets its notice, and the loop goes on as before.
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

TEST_F(MusicPlayerTest, TheTriesBackOffFromTheFirstPauseUpToTheLongest)
{
    openAndPlay("a.mp3");
    device.LoseOutput();
    // With pauses of 10, 20, 40, 40 ... ms this many tries take about 0.4 s; pauses that
    // kept doubling would take more than 5 s.
    constexpr std::size_t kTries = 12;
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 1 + kTries; }, 3000))
        << device.OpenTimes().size() - 1 << " tries";
    const auto times = device.OpenTimes();  // the first open, then the tries
    // No try comes before its pause is over: 20 ms after the first try, then 40 ms.
    for (std::size_t i = 2; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i] - times[i - 1], std::min(10ms * (1 << std::min<std::size_t>(i - 1, 10)), 40ms));
    }
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return device.Playing(); }));
    EXPECT_EQ(Lines(failureLines).size(), 2u);
}

TEST_F(MusicPlayerTest, AMissingOutputAtTheOpenIsWaitedFor)
{
    std::vector<std::string> reasons;
    player->onOpenFailed = [&reasons](const std::string& reason) { reasons.push_back(reason); };
    device.outputAvailable = false;
    player->musicFile = "a.mp3";
    EXPECT_NO_THROW(player->Open());
    EXPECT_TRUE(player->Opening());
    EXPECT_FALSE(player->DeviceOpen());
    EXPECT_NO_THROW(player->Play());
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 2; }));
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return player->DeviceOpen() && device.Playing(); }));
    EXPECT_TRUE(reasons.empty());
    EXPECT_EQ(Lines(failureLines), (std::vector<std::string>{
                                       "lumivane: music a.mp3: sound output lost: Failed to connect: Connection refused",
                                       "lumivane: music a.mp3: sound output back",
                                   }));
}

TEST_F(MusicPlayerTest, AFileThatNoLongerOpensWhenTheOutputIsBackEndsItsPlayAsAFailure)
{
    openAndPlay("a.mp3");
    device.LoseOutput();
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 2; }));
    device.failText = "Resource not found.";
    device.RemoveMedium("a.mp3");
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return !notices.empty(); }));
    EXPECT_EQ(notices, std::vector{PlayOutcome::Failed});
    EXPECT_EQ(player->ErrorMessage(), "Resource not found.");
    // No further try: the file keeps the rule of a failing file.
    const std::size_t tries = device.OpenTimes().size();
    std::this_thread::sleep_for(100ms);
    settle();
    EXPECT_EQ(device.OpenTimes().size(), tries);
    EXPECT_FALSE(device.Playing());
}

// The condition is told on the GUI thread at each change, each one as the player has it
// then: a lost output is no "playing" while it is tried again.
TEST_F(MusicPlayerTest, EachChangeOfTheConditionIsToldOnTheGuiThread)
{
    using Kind = MusicCondition::Kind;
    std::vector<std::pair<Kind, std::string>> told;
    player->onConditionChanged = [&] {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        const MusicCondition now = player->Condition();
        if (told.empty() || told.back() != std::pair(now.kind, now.reason))
            told.emplace_back(now.kind, now.reason);
    };
    const auto last = [&] { return told.empty() ? std::pair(Kind::Off, std::string("(nothing told)")) : told.back(); };

    device.HoldOpens();
    player->musicFile = "a.mp3";
    player->Open();
    player->Play();
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Opening; }));
    device.ReleaseOpens();
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Playing; }));
    settle();

    device.LoseOutput("Connection terminated");
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Failing; }));
    EXPECT_EQ(last().second, "sound output lost, trying again: Connection terminated");
    EXPECT_TRUE(player->DeviceOpen());
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Playing; }));
    settle();

    device.FailPlay();
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Failing; }));
    EXPECT_EQ(last().second, "playback failed");
    player->Close();
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Off; }));
    player->musicFile = "missing.mp3";
    EXPECT_THROW(player->Open(), MusicError);
    ASSERT_TRUE(RunUntil([&] { return last().first == Kind::Failing; }));
    EXPECT_EQ(last().second, "The specified file was not found.");

    const std::vector<std::pair<Kind, std::string>> expected = {
        {Kind::Opening, ""},
        {Kind::Playing, ""},
        {Kind::Failing, "sound output lost, trying again: Connection terminated"},
        {Kind::Playing, ""},
        {Kind::Failing, "playback failed"},
        {Kind::Off, ""},
        {Kind::Failing, "The specified file was not found."},
    };
    EXPECT_EQ(told, expected);
}

TEST_F(MusicPlayerTest, AnOutageIsToldOnceAcrossReopensAndCloseStopsTheTries)
{
    openAndPlay("a.mp3");
    device.LoseOutput();
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 2; }));
    // A show meanwhile opens the file anew, and it waits for the output too.
    player->musicFile = "b.mp3";
    EXPECT_NO_THROW(player->Open());
    player->Play();
    EXPECT_TRUE(player->Opening());
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Aborted});
    player->Close();
    settle();
    const std::size_t tries = device.OpenTimes().size();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(device.OpenTimes().size(), tries);
    EXPECT_EQ(Lines(failureLines).size(), 1u);

    device.outputAvailable = true;
    openAndPlay("b.mp3");
    EXPECT_TRUE(device.Playing());
    EXPECT_EQ(Lines(failureLines).back(), "lumivane: music b.mp3: sound output back");
    EXPECT_EQ(Lines(failureLines).size(), 2u);
}

} // namespace

namespace {

// A device that loops: each pass follows by itself, and the player only passes on its end.
class LoopedMusicPlayerTest : public MusicPlayerTest {
protected:
    void SetUp() override
    {
        device.canLoop = true;
        MusicPlayerTest::SetUp();
    }
};

TEST_F(LoopedMusicPlayerTest, EachPassGetsItsNoticeAndAnsweringItAsksNothingOfTheDevice)
{
    openAndPlay("a.mp3");
    EXPECT_EQ(device.Log().back(), "play looped");
    device.ClearLog();
    // Two passes end before the GUI thread answers either notice: the loop does not wait.
    device.Advance(2500);
    settle();
    EXPECT_EQ(notices, (std::vector{PlayOutcome::Completed, PlayOutcome::Completed}));
    EXPECT_TRUE(device.Playing());
    player->Play();
    player->Play();
    settle();
    EXPECT_EQ(device.Log(), Log{});
    device.Advance(500);
    settle();
    EXPECT_EQ(notices.size(), 3u);
    EXPECT_EQ(device.Position(), 0);

    // A failure ends the loop with its notice; nothing starts it again by itself.
    device.FailPlay();
    settle();
    EXPECT_EQ(notices.back(), PlayOutcome::Failed);
    device.Advance(3000);
    settle();
    EXPECT_FALSE(device.Playing());
    EXPECT_EQ(notices.size(), 4u);
}

TEST_F(LoopedMusicPlayerTest, APassWhoseNoticeIsLostEndsTheLoopAndAPlayStartsItAgain)
{
    openAndPlay("a.mp3");
    device.Advance(500);
    player->RecreateNoticeHandle();
    device.Advance(500);  // the pass ends; its notice is lost
    settle();
    EXPECT_TRUE(notices.empty());
    EXPECT_FALSE(device.Playing());
    EXPECT_EQ(device.Log().back(), "seek");
    EXPECT_EQ(device.Position(), 0);
    EXPECT_TRUE(player->DeviceOpen());

    player->Play();
    settle();
    EXPECT_EQ(device.Log().back(), "play looped");
    device.Advance(1000);
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
    EXPECT_TRUE(device.Playing());
}

TEST_F(LoopedMusicPlayerTest, AnOutputLostDuringTheLoopBringsTheLoopBack)
{
    openAndPlay("a.mp3");
    device.Advance(1400);
    settle();
    device.LoseOutput("Disconnected: Connection terminated");
    ASSERT_TRUE(RunUntil([&] { return device.OpenTimes().size() >= 3; }));
    device.outputAvailable = true;
    ASSERT_TRUE(RunUntil([&] { return device.Playing(); }));
    settle();
    EXPECT_EQ(device.Log().back(), "play looped");
    EXPECT_EQ(device.Position(), 0);
    device.Advance(2000);
    settle();
    EXPECT_EQ(notices, (std::vector{PlayOutcome::Completed, PlayOutcome::Completed, PlayOutcome::Completed}));
    EXPECT_TRUE(device.Playing());
}

} // namespace
