// Opening hours on virtual time, with a wall clock that runs with the manual clock: what
// closing stops and blanks, what opening brings back, and a clock set across a boundary.
#include "FakeWallClock.h"
#include "IdlePointer.h"
#include "UiTestSupport.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <time.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using Log = std::vector<std::string>;
const QColor kBackdrop(1, 0, 6);
const QColor kColours[] = {QColor(200, 40, 30), QColor(30, 190, 60), QColor(40, 70, 210)};

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 && std::abs(a.blue() - b.blue()) <= 12;
}

class OpeningHoursShow : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::string music = (folder.dir / "music.mp3").string();
    std::unique_ptr<WindowHarness> h;
    std::unique_ptr<IdlePointer> pointer;

    void SetUp() override { tzset(); }
    void TearDown() override
    {
        if (h)
            h->form->contextMenu->hide();
        pointer.reset();
        h.reset();
        zone_.reset();
        tzset();
    }

    // Three pictures in three colours, a tick every two seconds after the first at three,
    // a restart five seconds after a change, music of ten seconds, and the hours.
    // holdMusic: the music's opens wait until the test releases them, as on a share that
    // stopped answering.
    void start(const std::string& hours, std::chrono::system_clock::time_point wallStart, bool holdMusic = false)
    {
        for (int i = 0; i < 3; ++i)
            WriteFileBytes(folder.pics / (std::string(1, static_cast<char>('a' + i)) + ".jpg"),
                MakeJpeg(320, 240, kColours[i].red(), kColours[i].green(), kColours[i].blue()));
        folder.writeSettings("正序", "5", "2", nullptr, music.c_str());
        WriteFileBytes(folder.dir / "opt.ini", ReadFileBytes(folder.dir / "opt.ini") + "[yingye]\r\n" + hours + "\r\n");
        ASSERT_TRUE(std::filesystem::exists(folder.pics / "c.jpg"));
        h = std::make_unique<WindowHarness>(folder, nullptr, nullptr, wallStart);
        h->media.AddMedium(music, 10'000);
        if (holdMusic)
            h->media.HoldOpens();
        pointer = std::make_unique<IdlePointer>(h->form.get(), h->clock);
        h->form->SetIdlePointer(pointer.get());
        h->form->ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h->form.get()));
    }
    void advance(std::uint64_t ms) { h->clock.advance(ms); }
    // The test device once the music's worker has done what it was asked.
    FakeMediaDevice& media()
    {
        EXPECT_TRUE(h->settleMusic());
        return h->media;
    }

    // What the window shows: the colour of the picture at its centre (or the backdrop),
    // and whether the whole window is the backdrop.
    QImage screen() const
    {
        QCoreApplication::sendPostedEvents();
        return h->form->grab().toImage();
    }
    QColor centre() const
    {
        const QImage image = screen();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    bool allBackdrop() const
    {
        const QImage image = screen();
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 7)
                if (image.pixelColor(x, y) != kBackdrop)
                    return false;
        return true;
    }
    bool pointerHidden() const { return h->form->cursor().shape() == Qt::BlankCursor; }

private:
    std::optional<ScopedEnv> zone_{std::in_place, "TZ", "UTC"};
};

} // namespace

TEST_F(OpeningHoursShow, ClosingStopsTicksAndMusicAndBlanksTheSlideOpeningResumesOnTheSamePicture)
{
    // Closed from 12:00 to 12:01; the show starts eight seconds before.
    start("meitian=08:00-12:00,12:01-20:00", Monday(11, 59, 52));
    EXPECT_TRUE(h->show->IsOpen());
    EXPECT_TRUE(media().Playing());
    advance(7'500);  // ticks at 3, 5 and 7 s
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    EXPECT_TRUE(near(centre(), kColours[2]));
    QTest::mouseMove(h->form->windowHandle(), QPoint(20, 20));
    EXPECT_FALSE(pointerHidden());
    EXPECT_TRUE(h->displaySleep.calls.empty());

    media().ClearLog();
    advance(500);
    EXPECT_FALSE(h->show->IsOpen());
    EXPECT_TRUE(allBackdrop()) << "the window is black";
    EXPECT_EQ(media().Log(), (Log{"close"}));
    EXPECT_FALSE(media().IsOpen());
    EXPECT_EQ(h->displaySleep.calls, (Log{"sleep"}));
    EXPECT_TRUE(pointerHidden()) << "at once, not after three still seconds";

    // A minute closed: no tick, no step by key; the context menu still opens.
    advance(30'000);
    QTest::keyClick(h->form.get(), Qt::Key_Right);
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(30, 30), h->form->mapToGlobal(QPoint(30, 30)));
    QCoreApplication::sendEvent(h->form->backdrop, &rightClick);
    EXPECT_TRUE(h->form->contextMenu->isVisible());
    h->form->contextMenu->hide();
    advance(29'999);
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    EXPECT_TRUE(allBackdrop());
    EXPECT_EQ(media().Log(), (Log{"close"}));
    EXPECT_FALSE(media().Playing());

    // 12:01: the same picture, the music from its beginning, the display woken.
    advance(1);
    EXPECT_TRUE(h->show->IsOpen());
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    EXPECT_TRUE(near(centre(), kColours[2]));
    EXPECT_EQ(media().Log(), (Log{"close", "open " + music, "status", "play"}));
    EXPECT_TRUE(media().Playing());
    EXPECT_EQ(media().Position(), 0);
    EXPECT_EQ(h->displaySleep.calls, (Log{"sleep", "wake"}));
    // The advance tick counts a whole interval from the opening, then goes on.
    advance(1'999);
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    advance(1);
    EXPECT_EQ(h->show->Snapshot().cursor, 0);
    EXPECT_TRUE(near(centre(), kColours[0]));
}

TEST_F(OpeningHoursShow, AFolderChangedWhileClosedRestartsTheShowByTheUsualRule)
{
    start("meitian=08:00-12:00,12:01-20:00", Monday(11, 59, 52));
    advance(8'000);
    ASSERT_FALSE(h->show->IsOpen());
    ASSERT_EQ(h->show->Snapshot().cursor, 2);
    WriteFileBytes(folder.pics / "d.jpg", MakeJpeg(320, 240));
    // The rescan (every 5 s) sees it, the restart follows 5 s later, all while closed.
    advance(20'000);
    EXPECT_EQ(h->show->Snapshot().playlist.size(), 4u);
    EXPECT_EQ(h->show->Snapshot().cursor, -1);
    EXPECT_TRUE(allBackdrop());
    advance(39'999);
    EXPECT_FALSE(h->show->IsOpen());
    advance(1);  // 12:01
    ASSERT_TRUE(h->show->IsOpen());
    // The next tick, a whole interval after opening, shows the first picture.
    advance(1'999);
    EXPECT_EQ(h->show->Snapshot().cursor, -1);
    advance(1);
    EXPECT_EQ(h->show->Snapshot().cursor, 0);
    EXPECT_TRUE(near(centre(), kColours[0]));
}

TEST_F(OpeningHoursShow, StartedOutsideTheHoursTheWindowComesUpBlackAndSilent)
{
    start("meitian=08:00-20:00", Monday(7, 59, 56));
    EXPECT_FALSE(h->show->IsOpen());
    EXPECT_TRUE(allBackdrop());
    EXPECT_FALSE(media().IsOpen());
    EXPECT_EQ(h->displaySleep.calls, (Log{"sleep"}));
    advance(3'999);
    EXPECT_FALSE(media().IsOpen());
    EXPECT_EQ(h->show->Snapshot().cursor, -1);
    advance(1);
    EXPECT_TRUE(h->show->IsOpen());
    EXPECT_TRUE(media().Playing());
    EXPECT_EQ(media().Position(), 0);
    EXPECT_EQ(h->displaySleep.calls, (Log{"sleep", "wake"}));
    // The first tick comes a whole first interval after opening.
    advance(2'999);
    EXPECT_EQ(h->show->Snapshot().cursor, -1);
    advance(1);
    EXPECT_EQ(h->show->Snapshot().cursor, 0);
    EXPECT_TRUE(near(centre(), kColours[0]));
}

TEST_F(OpeningHoursShow, AWallClockSetAcrossABoundaryIsSeenWithinAMinute)
{
    start("meitian=08:00-20:00", Monday(10, 0, 0));
    advance(3'500);
    ASSERT_EQ(h->show->Snapshot().cursor, 0);
    // Set behind the program's back, say by a time service the program cannot watch: the
    // show closes at the next check, within a minute, and no tick comes after it.
    h->wall.Set(Monday(21, 30, 0));
    advance(60'000);
    EXPECT_FALSE(h->show->IsOpen());
    EXPECT_TRUE(allBackdrop());
    const std::int32_t cursor = h->show->Snapshot().cursor;
    for (int tick = 0; tick < 5; ++tick) {
        advance(2'000);
        EXPECT_EQ(h->show->Snapshot().cursor, cursor);
    }
    // A jump the system tells of (network time arriving, a resume) is seen at once.
    h->wall.Jump(Monday(9, 0, 0));
    EXPECT_TRUE(h->show->IsOpen());
    EXPECT_TRUE(media().Playing());
    EXPECT_EQ(h->displaySleep.calls, (Log{"sleep", "wake"}));
}

TEST_F(OpeningHoursShow, MusicStillOpeningAtClosingPlaysFromTheOpening)
{
    start("meitian=08:00-12:00,12:01-20:00", Monday(11, 59, 52), true);
    ASSERT_TRUE(h->show->Snapshot().musicOpening);
    advance(8'000);  // 12:00: closed while the open still waits
    EXPECT_FALSE(h->show->IsOpen());
    h->media.ReleaseOpens();
    EXPECT_FALSE(media().IsOpen());
    advance(60'000);  // 12:01
    EXPECT_TRUE(h->show->IsOpen());
    EXPECT_TRUE(media().Playing());
    EXPECT_EQ(media().Position(), 0);
}
