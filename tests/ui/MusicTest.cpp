// The music block of the show handler and the completion handler, on a fake device.
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <array>
#include <thread>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using Log = std::vector<std::string>;

// Each test writes the settings, builds a harness, registers the media that may be opened and then
// shows the window, since showing it is what sends the open request. The fake device logs its
// requests, so a test compares that log after settle().
class Music : public ::testing::Test {
protected:
    ProgramFolder folder;
    // Only names: the fixture writes neither file. The device opens a name once a test has
    // registered it with AddMedium, and an unregistered one serves as the failing case.
    std::string a = (folder.dir / "a.mp3").string();
    std::string b = (folder.dir / "b.mp3").string();

    void SetUp() override { folder.addPicture("one.jpg"); }
    // daojs is passed as text so that a test can also store something that is no number. Called
    // again in mid-test, it takes effect at the next start of the show.
    void settings(const char* daojs, const std::string& musicpath)
    {
        folder.writeSettings("正序", daojs, "3", nullptr, musicpath.c_str());
    }
    // Lets the music's worker and the notices it posts finish. A failure here ends only this
    // helper, as ASSERT_TRUE returns from the function it stands in; the test body runs on.
    static void settle(WindowHarness& h) { ASSERT_TRUE(h.settleMusic()); }
};

// Runs the event loop until done() holds or 5 s have passed; whether it holds.
bool RunUntil(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(5000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Gives the device's worker time to move on and keeps the loop from spinning when no event
        // is pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asked once more, so a condition that came true in the last round before the deadline still
    // counts.
    return done();
}

TEST_F(Music, TheShowOpensTheFileAndPlaysItFromItsBeginning)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settle(h);
    // No seek on a first play, unlike a replay: a newly opened medium already stands at its
    // beginning.
    EXPECT_EQ(h.media.Log(), (Log{"open " + a, "status", "play"}));
    EXPECT_TRUE(h.media.Playing());
    EXPECT_EQ(h.show->Snapshot().musicFile, a);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, EachSuccessfulEndStartsTheFileAgainFromItsBeginning)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settle(h);
    // Counts from 2 because showing the window began the first pass; the loop thus sees three
    // restarts.
    for (int pass = 2; pass <= 4; ++pass) {
        SCOPED_TRACE(pass);
        h.media.ClearLog();
        // Runs the whole 1000 ms of the medium, which ends the play. The restart waits for the end
        // notice to be handled, so nothing plays until settle().
        h.media.Advance(1000);
        EXPECT_FALSE(h.media.Playing());
        settle(h);
        EXPECT_EQ(h.media.Log(), (Log{"status", "seek", "play"}));
        EXPECT_TRUE(h.media.Playing());
        EXPECT_EQ(h.media.Position(), 0);
    }
}

TEST_F(Music, AnyOtherOutcomeLeavesTheMusicStopped)
{
    constexpr std::array codes{kNoticeFailure, kNoticeAborted, kNoticeSuperseded};
    for (const int code : codes) {
        SCOPED_TRACE(code);
        settings("5", a);
        WindowHarness h(folder);
        h.media.AddMedium(a, 1000);
        h.form->ShowWindow();
        settle(h);
        // Stops at 300 of 1000 ms, so that the play ends by the code given below and not by
        // reaching its length.
        h.media.Advance(300);
        h.media.ClearLog();
        h.media.EndPlay(code);
        settle(h);
        EXPECT_TRUE(h.media.Log().empty());
        EXPECT_FALSE(h.media.Playing());
        EXPECT_TRUE(h.prompts.shown.empty());
    }
}

TEST_F(Music, ASecondShowClosesTheFirstDeviceAndStartsTheCurrentFileFromItsBeginning)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.media.AddMedium(b, 2000);
    h.form->ShowWindow();
    settle(h);
    // Moves off the beginning; otherwise the position of 0 checked after the second start would
    // prove nothing.
    h.media.Advance(400);

    h.media.ClearLog();
    h.show->Start();
    settle(h);
    EXPECT_EQ(h.media.Log(), (Log{"close", "open " + a, "status", "play"}));
    EXPECT_EQ(h.media.Position(), 0);

    settings("5", b);
    h.media.Advance(700);
    h.show->Start();
    settle(h);
    EXPECT_EQ(h.media.OpenName(), b);
    EXPECT_EQ(h.media.Position(), 0);
    EXPECT_TRUE(h.media.Playing());
    // The aborted plays of the earlier devices restart nothing.
    h.media.ClearLog();
    // Gives late notices a chance to be handled after the log was cleared; a restart would show up
    // as new requests.
    settle(h);
    EXPECT_TRUE(h.media.Log().empty());
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, AFailedOpenAfterAGoodOneLeavesNoMusic)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settings("5", b);  // not a medium the device can open
    h.show->Start();
    // Checked before settle(): the snapshot must not report the first file's device as open once
    // the new start has been made.
    EXPECT_FALSE(h.show->Snapshot().musicDeviceOpen);
    settle(h);
    EXPECT_FALSE(h.media.IsOpen());
    EXPECT_FALSE(h.media.Playing());
    EXPECT_EQ(h.media.Log().back(), "open " + b);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, MusicThatCannotBeOpenedIsSilentAndTheShowGoesOn)
{
    struct Row {
        const char* what;
        std::string ini;
        Log requests;     // what the device was asked
        std::size_t told;  // lines on the failure log
    };
    const std::string pictures = "picpath=" + folder.pics.string() + "\r\n";
    // Without the key, its own name is taken as the file name, so the device is asked for
    // "musicpath" and the failed open is told once.
    const std::array rows{
        Row{"key missing", "[canshu]\r\ndaojs=5\r\n" + pictures, {"open musicpath"}, 1},
        // An empty musicpath names no music: nothing is opened, nothing told.
        Row{"empty", "[canshu]\r\ndaojs=5\r\nmusicpath=\r\n" + pictures, {}, 0},
        Row{"missing file", "[canshu]\r\ndaojs=5\r\nmusicpath=/nowhere/x.mp3\r\n" + pictures, {"open /nowhere/x.mp3"}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        folder.writeIni(row.ini);
        WindowHarness h(folder);
        h.form->ShowWindow();
        settle(h);
        EXPECT_EQ(h.media.Log(), row.requests);
        EXPECT_EQ(h.failureLines().size(), row.told);
        EXPECT_TRUE(h.prompts.shown.empty());
        EXPECT_EQ(h.show->Snapshot().playlist, TextList{"one.jpg"});
        EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 5);
        EXPECT_TRUE(h.show->Snapshot().advanceTimer.counting);
    }
}

TEST_F(Music, AnEmptyMusicPathAtAReShowStopsTheMusic)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settle(h);
    ASSERT_TRUE(h.media.Playing());
    settings("5", "");
    // Escape shows the show again and reads the settings anew; the empty path then leads to a
    // close with no open after it.
    h.form->HandleCharacter(27);  // Escape
    settle(h);
    EXPECT_FALSE(h.media.IsOpen());
    EXPECT_EQ(h.media.Log().back(), "close");
    EXPECT_TRUE(h.failureLines().empty());
}

TEST_F(Music, TheSettingsTextNamesTheFileAsUnicode)
{
    // 背景音乐.mp3 in GBK, as the settings dialog stores it.
    folder.writeIni("[canshu]\r\ndaojs=5\r\nmusicpath=" + folder.dir.str() + "/\xB1\xB3\xBE\xB0\xD2\xF4\xC0\xD6.mp3\r\n");
    WindowHarness h(folder);
    const std::string name = (folder.dir / "背景音乐.mp3").string();
    // Registered under the Unicode name, so the open succeeds only if the GBK bytes were converted
    // on the way.
    h.media.AddMedium(name, 1000);
    h.form->ShowWindow();
    settle(h);
    EXPECT_EQ(h.media.OpenName(), name);
    EXPECT_TRUE(h.media.Playing());
}

TEST_F(Music, ADelayThatIsNoNumberSkipsTheMusic)
{
    settings("soon", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settle(h);
    // The medium could be opened, so an empty log means the bad delay ended the start before the
    // device was asked for anything.
    EXPECT_TRUE(h.media.Log().empty());
    EXPECT_EQ(h.prompts.errors(), std::vector<std::string>{"'soon' is not a valid integer value."});
    EXPECT_TRUE(h.form->isVisible());
}

TEST_F(Music, EndingTheShowClosesTheDeviceAndDropsItsNotice)
{
    settings("5", a);
    auto h = std::make_unique<WindowHarness>(folder);
    h->media.AddMedium(a, 1000);
    h->form->ShowWindow();
    settle(*h);
    h->media.Advance(1000);  // the notice is posted, not handled
    h->form.reset();
    h->show.reset();
    // No settle() before this check: the device must already be closed when the show's destructor
    // returns.
    EXPECT_FALSE(h->media.IsOpen());
    h->media.ClearLog();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(h->media.Log().empty());
}

// The device waits in the kernel, as an open of a file on a share that stopped answering
// does: the show and the re-show at Escape go on without it, and the music follows.
TEST_F(Music, AnOpenThatHangsHoldsNeitherTheShowNorTheReShow)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    // Must precede ShowWindow(), which sends the first open.
    h.media.HoldOpens();
    h.form->ShowWindow();
    EXPECT_TRUE(h.media.OpenWaiting());  // the show is on while the open still waits
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_EQ(h.show->Snapshot().playlist, TextList{"one.jpg"});
    h.form->HandleCharacter(27);  // Escape
    EXPECT_TRUE(h.media.OpenWaiting());
    EXPECT_TRUE(h.form->IsFramed());
    h.clock.advance(SlideShow::kAdvanceIntervalMs);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);

    h.media.ReleaseOpens();
    // The snapshot learns of the finished open through the event loop, so the loop has to run
    // here.
    ASSERT_TRUE(RunUntil([&] { return h.show->Snapshot().musicDeviceOpen; }));
    settle(h);
    // The open in flight, then the re-show's: one close and one open, and one play.
    EXPECT_EQ(h.media.Log(), (Log{"open " + a, "close", "open " + a, "status", "play"}));
    EXPECT_TRUE(h.media.Playing());
    EXPECT_TRUE(h.failureLines().empty());
}

TEST_F(Music, AnOpenThatFailsLateIsToldOnce)
{
    settings("5", b);  // not a medium the device can open
    WindowHarness h(folder);
    h.media.HoldOpens();
    h.form->ShowWindow();
    ASSERT_TRUE(h.media.OpenWaiting());
    h.media.ReleaseOpens();
    ASSERT_TRUE(RunUntil([&] { return !h.show->Snapshot().musicOpening; }));
    settle(h);
    // Compares the whole failure log, so a second telling would fail as well as a missing one.
    EXPECT_EQ(h.failureLines(), Log{"lumivane: music " + b + ": The specified file was not found."});
    EXPECT_FALSE(h.media.Playing());
}

} // namespace
