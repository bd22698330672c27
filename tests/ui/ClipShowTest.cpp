// A clip between two pictures, on virtual time with a clip player that the test drives: the
// clip made ready while the picture before it shows, its play at the tick, its first frame
// taking the picture's place fitted, the ways its slide ends (its end, a key, a failure,
// closing), the interval counted from there, and the music paused for a clip's own sound.
#include "SlideLayout.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr QSize kClipSize(320, 180);

class ClipShowTest : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::string clipPath = (folder.pics / "b.mp4").string();

    // a.jpg (40x30), the clip b.mp4, c.jpg (80x20), two seconds a slide.
    void SetUp() override
    {
        folder.addPicture("a.jpg", 40, 30);
        WriteFileBytes(folder.pics / "b.mp4", "not read by the test's player");
        folder.addPicture("c.jpg", 80, 20);
        settings("");
    }

    void settings(const std::string& content, const char* music = nullptr)
    {
        folder.writeSettings("正序", "600", "2", nullptr, music);
        const std::string ini = ReadFileBytes(folder.dir / "opt.ini");
        folder.writeIni(ini + "[neirong]\r\nleixing=jpg,mp4\r\n" + content);
    }

    static std::string Shown(const WindowHarness& h)
    {
        if (h.form->clipView->isVisible())
            return "clip";
        if (!h.form->slideView->isVisible())
            return "dark";
        switch (h.form->slideView->PictureWidth()) {
        case 40: return "a";
        case 80: return "c";
        default: return "none";
        }
    }

    static bool Logged(const WindowHarness& h, const std::string& entry)
    {
        return std::find(h.clips.log.begin(), h.clips.log.end(), entry) != h.clips.log.end();
    }

    std::string area(const WindowHarness& h) const
    {
        const QSize s = h.form->screen()->geometry().size() * h.form->devicePixelRatioF();
        return std::to_string(s.width()) + "x" + std::to_string(s.height());
    }

    // Started, shown, and on the clip's slide with its first frame on screen: at 5000 ms.
    void toTheClip(WindowHarness& h)
    {
        h.form->ShowWindow();
        h.clock.advance(3000);
        ASSERT_EQ(Shown(h), "a");
        h.clock.advance(2000);
        ASSERT_EQ(h.clips.playing, clipPath);
        h.clips.HandFrame(kClipSize, kClipSize);
        ASSERT_EQ(Shown(h), "clip");
    }
};

} // namespace

TEST_F(ClipShowTest, TheClipIsMadeReadyWhileThePictureBeforeShowsAndPlaysAtTheTickFitted)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.clock.advance(3000);
    ASSERT_EQ(Shown(h), "a");
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(Logged(h, "prepare " + clipPath + " " + area(h))) << h.clips.log.size();
    EXPECT_TRUE(h.clips.playing.empty());

    h.clock.advance(2000);
    EXPECT_EQ(h.clips.log.back(), "play " + clipPath + " " + area(h));
    EXPECT_TRUE(h.show->ClipOnShow());
    // Until its first frame the picture before stays on screen.
    EXPECT_EQ(Shown(h), "a");
    h.clips.HandFrame(kClipSize, kClipSize);
    EXPECT_EQ(Shown(h), "clip");
    const SlideBounds fit = FitBounds(h.form->width(), h.form->height(), kClipSize.width(), kClipSize.height(), {}).bounds;
    EXPECT_EQ(h.form->clipView->geometry(), QRect(fit.left, fit.top, fit.width, fit.height));
    EXPECT_FALSE(h.form->clipView->Frame().isNull());
    // Later frames keep the bounds.
    h.clips.HandFrame(kClipSize, kClipSize, Qt::red);
    EXPECT_EQ(h.form->clipView->geometry(), QRect(fit.left, fit.top, fit.width, fit.height));
    EXPECT_EQ(h.form->clipView->Frame().pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(ClipShowTest, TheClipsSlideEndsByItsEndAKeyOrAFailureAndTheIntervalCountsFromThere)
{
    struct Row {
        const char* what;
        std::function<void(WindowHarness&)> act;
        const char* shownNow;     // right after
        const char* shownByTick;  // 2000 ms after
        bool stopped;             // the play was stopped by the window
        bool toldFailing;
    };
    const std::vector<Row> rows = {
        {"its end", [](WindowHarness& h) { h.clips.End(); }, "c", "a", false, false},
        {"Right", [](WindowHarness& h) { h.form->HandleKeyDown(Qt::Key_Right); }, "c", "a", true, false},
        {"Left", [](WindowHarness& h) { h.form->HandleKeyDown(Qt::Key_Left); }, "a", "clip", true, false},
        {"a failure", [](WindowHarness& h) { h.clips.Fail("no decoder"); }, "clip", "c", false, true},
        {"a step from afar", [](WindowHarness& h) { h.show->Do(Command{CommandKind::Next}); }, "c", "a", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        WindowHarness h(folder);
        toTheClip(h);
        // No tick while it plays, however long it is.
        h.clock.advance(20000);
        EXPECT_EQ(h.show->Snapshot().cursor, 1);
        EXPECT_EQ(Shown(h), "clip");
        EXPECT_FALSE(h.show->Snapshot().advanceTimer.enabled);

        h.clips.log.clear();
        row.act(h);
        EXPECT_FALSE(h.show->ClipOnShow());
        EXPECT_EQ(Shown(h), row.shownNow);
        EXPECT_EQ(Logged(h, "stop"), row.stopped);
        std::vector<std::string> failures = h.failureLines();
        std::erase_if(failures, [](const std::string& line) { return line.rfind("lumivane: picture ", 0) != 0; });
        EXPECT_EQ(failures.size(), row.toldFailing ? 1u : 0u);
        if (row.toldFailing && !failures.empty()) {
            EXPECT_EQ(failures.front(), "lumivane: picture " + clipPath + ": no decoder");
        }
        // A whole interval from there.
        const std::int32_t cursor = h.show->Snapshot().cursor;
        h.clock.advance(1999);
        EXPECT_EQ(h.show->Snapshot().cursor, cursor);
        h.clock.advance(1);
        if (std::string(row.shownByTick) == "clip")
            h.clips.HandFrame(kClipSize, kClipSize);
        EXPECT_EQ(Shown(h), row.shownByTick);
    }
}

TEST_F(ClipShowTest, ClosingStopsTheClipAndOpeningCountsAWholeInterval)
{
    WindowHarness h(folder);
    toTheClip(h);
    h.clips.log.clear();
    h.show->Do(Command{CommandKind::DisplayOff});
    EXPECT_EQ(h.clips.log, std::vector<std::string>{"stop"});
    EXPECT_FALSE(h.show->ClipOnShow());
    EXPECT_EQ(Shown(h), "dark");
    EXPECT_FALSE(h.form->clipView->isVisible());

    h.clock.advance(10000);
    h.show->Do(Command{CommandKind::DisplayOn});
    // The picture the slide view holds; the clip is not played again.
    EXPECT_EQ(Shown(h), "a");
    EXPECT_TRUE(h.clips.playing.empty());
    h.clock.advance(2000);
    EXPECT_EQ(Shown(h), "c");
}

TEST_F(ClipShowTest, PausedTheClipStillPlaysToItsEndAndStaysUntilResumed)
{
    WindowHarness h(folder);
    toTheClip(h);
    // Resumed while the clip plays: still no tick until its end.
    h.show->Do(Command{CommandKind::Pause});
    h.show->Do(Command{CommandKind::Resume});
    h.clock.advance(10000);
    EXPECT_EQ(Shown(h), "clip");
    h.show->Do(Command{CommandKind::Pause});
    h.clips.End();
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
    EXPECT_EQ(Shown(h), "clip");
    h.clock.advance(10000);
    EXPECT_EQ(Shown(h), "clip");
    h.show->Do(Command{CommandKind::Resume});
    h.clock.advance(2000);
    EXPECT_EQ(Shown(h), "c");
}

TEST_F(ClipShowTest, AClipWithItsOwnSoundPausesTheMusicUntilItsSlideEnds)
{
    const std::string music = (folder.dir / "music.mp3").string();
    struct Row {
        const char* content;
        bool sound;
    };
    for (const Row& row : {Row{"shengyin=1\r\n", true}, Row{"shengyin=0\r\n", false}, Row{"", false}}) {
        SCOPED_TRACE(row.content);
        settings(row.content, music.c_str());
        WindowHarness h(folder);
        h.media.AddMedium(music, 600000);
        h.form->ShowWindow();
        ASSERT_TRUE(h.settleMusic());
        ASSERT_TRUE(h.media.Playing());
        h.clock.advance(5000);
        ASSERT_EQ(h.clips.playing, clipPath);
        EXPECT_EQ(h.clips.log.back(), "play " + clipPath + " " + area(h) + (row.sound ? " sound" : ""));
        ASSERT_TRUE(h.settleMusic());
        EXPECT_EQ(h.media.Paused(), row.sound);
        EXPECT_EQ(h.show->Snapshot().musicPausedForClip, row.sound);
        h.media.Advance(1000);
        const std::int64_t position = h.media.Position();

        h.clips.End();
        ASSERT_TRUE(h.settleMusic());
        EXPECT_FALSE(h.media.Paused());
        EXPECT_TRUE(h.media.Playing());
        // Resumed where it paused, not from its beginning.
        EXPECT_EQ(h.media.Position(), position);
        const std::vector<std::string> log = h.media.Log();
        EXPECT_EQ(std::count(log.begin(), log.end(), "pause"), row.sound ? 1 : 0);
        EXPECT_EQ(std::count(log.begin(), log.end(), "resume"), row.sound ? 1 : 0);
    }
}

TEST_F(ClipShowTest, WithoutClipsInTheSettingAClipFileIsNoSlide)
{
    folder.writeSettings("正序", "600", "2");
    WindowHarness h(folder);
    h.form->ShowWindow();
    EXPECT_EQ(h.show->PictureCount(), 2);
    h.clock.advance(5000);
    EXPECT_EQ(Shown(h), "c");
    EXPECT_TRUE(h.clips.log.empty());
}
