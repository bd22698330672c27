// The main window on a screen that changes under it: it covers the screen again, the
// picture on show is read and fitted for the new size, the pictures decoded ahead are
// made for it, and the show and its music go on as they were. The offscreen platform
// fits no window to a screen that changed, as a desktop without a window manager: the
// window does it itself once the settle time has passed.
#include "ScreenChanges.h"
#include "ScreenFollower.h"
#include "SlideLayout.h"
#include "UiTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

using namespace lumivane;
using namespace lumivane::test;
using namespace std::chrono_literals;

namespace {

constexpr QSize kWide(400, 100);  // a.jpg, on show after the first tick
constexpr QSize kTall(100, 400);  // b.jpg, the next one
constexpr QRect kStartGeometry(0, 0, 800, 600);

QRect Fit(QSize area, QSize picture)
{
    const SlideBounds b = FitBounds(area.width(), area.height(), picture.width(), picture.height(), {}).bounds;
    return QRect(b.left, b.top, b.width, b.height);
}

std::string Line(const char* name, QSize size)
{
    return "lumivane: screen " + std::string(name) + " " + std::to_string(size.width()) + "x"
        + std::to_string(size.height()) + " scale 1";
}

class ScreenFollowTest : public ::testing::Test {
protected:
    ProgramFolder folder;
    // The primary screen: the window is shown there.
    TestScreen screen{QStringLiteral("HDMI-1"), kStartGeometry, true};
    std::string music = (folder.dir / "music.mp3").string();

    void SetUp() override
    {
        folder.addPicture("a.jpg", kWide.width(), kWide.height());
        folder.addPicture("b.jpg", kTall.width(), kTall.height());
        // qiehuan 0: the first tick shows a.jpg, then the show stands still.
        folder.writeSettings("正序", "1000", "0", nullptr, music.c_str());
    }

    // The window shown full screen with a.jpg on show.
    void Start(WindowHarness& h)
    {
        h.media.AddMedium(music, 60000);
        h.form->slideView->SetDecodeAhead(true, 0ms);
        h.form->ShowWindow();
        DeliverPostedEvents();
        h.clock.advance(3000);
        ASSERT_EQ(h.show->Snapshot().cursor, 0);
        ASSERT_EQ(h.form->screen(), screen.Screen());
        ASSERT_EQ(h.form->geometry(), kStartGeometry);
    }

    // The settle time passes; the window covers its screen anew if it has to.
    static void Settle(WindowHarness& h)
    {
        h.clock.advance(ScreenFollower::kScreenSettleMs);
        DeliverPostedEvents();
    }

    static bool Told(const WindowHarness& h, const std::string& line)
    {
        const std::vector<std::string> lines = h.screenLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

} // namespace

TEST_F(ScreenFollowTest, TheBorderlessWindowCoversTheChangedScreenAndThePictureIsFittedAnew)
{
    WindowHarness h(folder);
    Start(h);
    EXPECT_EQ(h.screenLines(), std::vector<std::string>{Line("HDMI-1", kStartGeometry.size())}) << "told at start-up";
    ASSERT_TRUE(h.settleMusic());
    const std::vector<std::string> musicBefore = h.media.Log();

    std::vector<std::string> told = h.screenLines();
    for (const QRect geometry : {QRect(0, 0, 600, 800), QRect(0, 0, 1280, 720), QRect(0, 0, 320, 240)}) {
        SCOPED_TRACE(geometry.width());
        const int readBefore = h.form->slideView->FilesReadAgain();
        screen.SetGeometry(geometry);
        // Not read again before the window has its new size: that read may wait for a share.
        EXPECT_EQ(h.form->slideView->FilesReadAgain(), readBefore);
        told.push_back(Line("HDMI-1", geometry.size()));
        EXPECT_EQ(h.screenLines(), told) << "one line for each change";
        Settle(h);
        // Read for the new screen, not resampled from the fit into the old one.
        EXPECT_EQ(h.form->slideView->FilesReadAgain(), readBefore + 1);
        EXPECT_EQ(h.form->slideView->Pixels().size(), Fit(geometry.size(), kWide).size());
        EXPECT_EQ(h.form->geometry(), geometry);
        EXPECT_TRUE(h.form->isFullScreen());
        EXPECT_EQ(h.form->slideView->geometry(), Fit(geometry.size(), kWide));
        EXPECT_EQ(h.form->slideView->DisplayImage().size(), Fit(geometry.size(), kWide).size());
    }
    EXPECT_EQ(h.screenLines(), told) << "the window's own resizing tells nothing";
    EXPECT_EQ(h.show->Snapshot().cursor, 0) << "no step";
    ASSERT_TRUE(h.settleMusic());
    EXPECT_EQ(h.media.Log(), musicBefore) << "the music was neither opened nor played again";
    EXPECT_TRUE(h.media.Playing());
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(ScreenFollowTest, AStepAfterTheChangeTakesAPicturePreparedForTheNewSize)
{
    WindowHarness h(folder);
    Start(h);
    h.form->slideView->WaitForPrepared();  // b.jpg prepared for the screen as it was

    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "once the window covers the new screen" : "before the window was resized");
        const QSize size = settled ? QSize(1280, 720) : QSize(600, 800);
        screen.SetGeometry(QRect(QPoint(0, 0), size));
        if (settled)
            Settle(h);
        h.form->slideView->WaitForPrepared();
        const int used = h.form->slideView->PreparedPicturesUsed();
        const int decoded = h.form->slideView->FilesDecodedHere();
        h.form->HandleKeyDown(Qt::Key_Right);
        Settle(h);

        const QSize shown = h.show->Snapshot().cursor == 1 ? kTall : kWide;
        EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), used + 1);
        EXPECT_EQ(h.form->slideView->FilesDecodedHere(), decoded);
        EXPECT_EQ(h.form->geometry().size(), size);
        EXPECT_EQ(h.form->slideView->geometry(), Fit(size, shown));
        EXPECT_EQ(h.form->slideView->Pixels().size(), Fit(size, shown).size());
        EXPECT_EQ(h.form->slideView->DisplayImage().size(), Fit(size, shown).size());
    }
    EXPECT_EQ(h.show->Snapshot().cursor, 0) << "two steps forward through two pictures";
}

TEST_F(ScreenFollowTest, TheWindowGoesWithItsScreenAndWaitsOutAMomentWithoutOne)
{
    WindowHarness h(folder);
    Start(h);
    {
        const QRect beside(kStartGeometry.right() + 1, 0, 1280, 720);
        TestScreen second(QStringLiteral("HDMI-2"), beside);
        Settle(h);
        EXPECT_EQ(h.form->geometry(), kStartGeometry) << "a screen added elsewhere changes nothing";
        MoveWindowToScreen(h.form->windowHandle(), second.Screen());
        Settle(h);
        EXPECT_EQ(h.form->geometry(), beside);
        EXPECT_EQ(h.form->slideView->geometry(), Fit(beside.size(), kWide));
        EXPECT_TRUE(Told(h, Line("HDMI-2", beside.size())));
        // Pulled: Qt moves the window back to the screen that is left.
    }
    Settle(h);
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_TRUE(h.form->isFullScreen());
    EXPECT_EQ(h.form->geometry(), kStartGeometry);
    EXPECT_EQ(h.form->slideView->geometry(), Fit(kStartGeometry.size(), kWide));

    // The last monitor gone: a screen of no size. The window stays as it is.
    screen.SetGeometry(QRect());
    Settle(h);
    EXPECT_TRUE(Told(h, "lumivane: no screen"));
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_EQ(h.form->geometry(), kStartGeometry);
    screen.SetGeometry(QRect(0, 0, 1024, 768));
    Settle(h);
    EXPECT_EQ(h.form->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(h.form->slideView->geometry(), Fit(QSize(1024, 768), kWide));
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
}

TEST_F(ScreenFollowTest, TheFramedWindowStaysMaximisedAndTheSlideFollowsTheSizeItIsGiven)
{
    WindowHarness h(folder);
    Start(h);
    h.form->HandleCharacter(27);
    DeliverPostedEvents();
    ASSERT_TRUE(h.form->IsFramed());

    screen.SetGeometry(QRect(0, 0, 600, 800));
    Settle(h);
    EXPECT_TRUE(h.form->isMaximized());
    EXPECT_FALSE(h.form->isFullScreen()) << "the framed window is not made full screen";
    // The window manager gives the maximised window its new size when it gets to it.
    h.form->resize(600, 770);
    DeliverPostedEvents();
    EXPECT_EQ(h.form->slideView->geometry(), Fit(QSize(600, 770), kWide));
    EXPECT_EQ(h.show->Snapshot().cursor, 0);

    // Once the window has its new size, a resize is left to the next tick, step or Escape.
    h.form->resize(500, 700);
    DeliverPostedEvents();
    EXPECT_EQ(h.form->slideView->geometry(), Fit(QSize(600, 770), kWide));
}
