#include "Errors.h"
#include "FakeMediaDevice.h"
#include "MusicPlayer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

using namespace lumivane;

namespace {

class MusicPlayerTest : public ::testing::Test {
protected:
    FakeMediaDevice device;
    std::unique_ptr<MusicPlayer> player = std::make_unique<MusicPlayer>(&device);
    std::vector<PlayOutcome> notices;

    void SetUp() override
    {
        device.AddMedium("a.mp3", 1000);
        device.AddMedium("b.mp3", 2000);
        player->OnNotify = [this] { notices.push_back(player->NotifyValue()); };
    }
    void openAndPlay(const std::string& name)
    {
        player->FileName = name;
        player->Open();
        player->Play();
    }
    static void deliverNotices() { QCoreApplication::sendPostedEvents(); }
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
    device.log.clear();
    player->FileName = "b.mp3";
    player->Open();
    EXPECT_EQ(device.log, (std::vector<std::string>{"close", "open b.mp3"}));
    EXPECT_EQ(device.OpenName(), "b.mp3");
    EXPECT_EQ(device.Position(), 0);
    EXPECT_TRUE(player->DeviceOpen());
}

TEST_F(MusicPlayerTest, AFailedOpenRaisesTheLayersTextOrUnknownErrorCode)
{
    struct Row {
        const char* failText;
        const char* expected;
    };
    constexpr std::array rows{
        Row{"Resource not found.", "Resource not found."},
        Row{"", "Unknown error code"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failText);
        openAndPlay("a.mp3");
        device.failText = row.failText;
        player->FileName = "missing.mp3";
        EXPECT_EQ(OpenError(*player), row.expected);
        // The earlier device was closed by the open step: nothing is open any more.
        EXPECT_FALSE(player->DeviceOpen());
        EXPECT_FALSE(device.IsOpen());
    }
}

TEST_F(MusicPlayerTest, WithoutASoundDeviceEveryOpenFails)
{
    MusicPlayer silent(nullptr);
    silent.FileName = "a.mp3";
    EXPECT_EQ(OpenError(silent), "Unknown error code");
    EXPECT_FALSE(silent.DeviceOpen());
}

TEST_F(MusicPlayerTest, PlayWithNothingOpenRaisesNoDeviceOpen)
{
    try {
        player->Play();
        FAIL() << "Play did not throw";
    } catch (const MusicError& e) {
        EXPECT_STREQ(e.what(), "No MCI device open");
    }
    EXPECT_TRUE(device.log.empty());
}

TEST_F(MusicPlayerTest, PlayRewindsOnlyAMediumThatStandsAtItsEnd)
{
    openAndPlay("a.mp3");
    EXPECT_EQ(device.log, (std::vector<std::string>{"open a.mp3", "status", "play"}));

    device.Advance(1000);
    device.log.clear();
    player->Play();
    EXPECT_EQ(device.log, (std::vector<std::string>{"status", "seek", "play"}));
    EXPECT_EQ(device.Position(), 0);

    player->AutoRewind = false;
    device.Advance(1000);
    device.log.clear();
    player->Play();
    EXPECT_EQ(device.log, (std::vector<std::string>{"play"}));
}

TEST_F(MusicPlayerTest, EachPlayGetsExactlyOneNoticeWithItsOutcome)
{
    openAndPlay("a.mp3");
    device.Advance(1000);
    deliverNotices();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});

    player->Play();
    device.FailPlay();
    deliverNotices();
    EXPECT_EQ(notices.back(), PlayOutcome::Failed);

    player->Play();
    player->Play();  // takes the place of the play before it
    device.Advance(1000);
    deliverNotices();
    EXPECT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[2], PlayOutcome::Superseded);
    EXPECT_EQ(notices[3], PlayOutcome::Completed);

    player->Play();
    player->Close();
    device.Advance(1000);  // a closed device reports nothing; and if it did, nothing is pending
    deliverNotices();
    EXPECT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[4], PlayOutcome::Aborted);
}

TEST_F(MusicPlayerTest, ReopeningDuringAPlayAbortsIt)
{
    openAndPlay("a.mp3");
    openAndPlay("b.mp3");
    deliverNotices();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Aborted});
}

TEST_F(MusicPlayerTest, ANoticeWithAnUnknownCodeKeepsTheOutcomeButRunsTheHandler)
{
    openAndPlay("a.mp3");
    device.FailPlay();
    player->Play();
    device.EndPlay(16);
    deliverNotices();
    EXPECT_EQ(notices, (std::vector{PlayOutcome::Failed, PlayOutcome::Failed}));
}

TEST_F(MusicPlayerTest, ARefusedPlayGetsNoNotice)
{
    player->FileName = "a.mp3";
    player->Open();
    device.refusePlay = true;
    EXPECT_NO_THROW(player->Play());
    device.EndPlay(kNoticeSuccessful);
    deliverNotices();
    EXPECT_TRUE(notices.empty());
}

TEST_F(MusicPlayerTest, NoticesAreHandledInsideANestedEventLoop)
{
    openAndPlay("a.mp3");
    device.Advance(1000);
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
    player->OnNotify = [&handled] { ++handled; };
    player.reset();
    EXPECT_FALSE(device.IsOpen());
    deliverNotices();
    EXPECT_EQ(handled, 0);
}

TEST_F(MusicPlayerTest, ARecreatedNoticeHandleLosesTheNoticesOfEarlierPlays)
{
    openAndPlay("a.mp3");
    device.Advance(1000);  // posted, not yet handled
    player->RecreateNoticeHandle();
    player->Play();
    device.Advance(500);
    player->RecreateNoticeHandle();
    device.Advance(500);  // the pass that was playing ends; its notice is lost
    deliverNotices();
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(player->DeviceOpen());

    player->Play();  // later plays report as before
    device.Advance(1000);
    deliverNotices();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
}

} // namespace
