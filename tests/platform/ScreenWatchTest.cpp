/*
 * Checks that a watch on a top-level widget reports the state of the screen the widget is on, once
 * for each real change, while that screen is resized, left, removed or loses its size. The
 * fixture's callback appends every reported state to a list, and the tests compare the length and
 * contents of that list after each step. The last test needs no window: it passes hand-made states
 * to the function that puts them into words.
 */
#include "ScreenChanges.h"
#include "ScreenWatch.h"

#include <QGuiApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// A top-level widget whose native window can be made anew, as the main window's is when
// it takes a frame.
class Window : public QWidget {
public:
    using QWidget::destroy;
};

class ScreenWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(200, 100);
        window.show();
        // Showing the window may post events that reach the watch late; they are delivered and the
        // list emptied here, so each test counts its own changes only.
        DeliverPostedEvents();
        told.clear();
    }
    void TearDown() override { ChangeScreenGeometry(primary, original); }

    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect original = primary->geometry();
    Window window;
    std::vector<ScreenState> told;
    // Declared last, as it takes the window's address and its callback writes to told: both exist
    // before it and are destroyed after it.
    ScreenWatch watch{&window, [this](const ScreenState& state) { told.push_back(state); }};
};

TEST_F(ScreenWatchTest, StartsWithTheScreenTheWindowIsOn)
{
    EXPECT_EQ(watch.State(), StateOfScreen(primary));
    EXPECT_TRUE(watch.State().Usable());
    EXPECT_TRUE(told.empty()) << "showing the window changes nothing";
}

TEST_F(ScreenWatchTest, ANewGeometryOfItsScreenIsToldOnce)
{
    ChangeScreenGeometry(primary, QRect(0, 0, 1080, 1920));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].name, primary->name());
    EXPECT_EQ(told[0].geometry, QRect(0, 0, 1080, 1920));
    // Equal to the geometry only because the test's screen has a scale of 1.
    EXPECT_EQ(told[0].devicePixels, QSize(1080, 1920));
    EXPECT_EQ(told[0].scale, primary->devicePixelRatio());
    EXPECT_EQ(watch.State(), told[0]);

    ChangeScreenGeometry(primary, QRect(0, 0, 1080, 1920));
    EXPECT_EQ(told.size(), 1u) << "the same geometry again is no change";
}

TEST_F(ScreenWatchTest, AnotherScreenIsToldWhenTheWindowIsMovedThereAndWhenItGoes)
{
    // Placed at the right edge of the primary screen, so the two do not overlap.
    TestScreen second(QStringLiteral("HDMI-2"), QRect(original.width(), 0, 1920, 1080));
    EXPECT_TRUE(told.empty()) << "a screen added beside the window's changes nothing for it";

    MoveWindowToScreen(window.windowHandle(), second.Screen());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].name, QStringLiteral("HDMI-2"));
    EXPECT_EQ(told[0].geometry, QRect(original.width(), 0, 1920, 1080));

    ChangeScreenGeometry(second.Screen(), QRect(original.width(), 0, 1280, 720));
    ASSERT_EQ(told.size(), 2u) << "the screen the window is on now is watched";
    EXPECT_EQ(told[1].geometry.size(), QSize(1280, 720));
    ChangeScreenGeometry(primary, QRect(0, 0, 640, 480));
    EXPECT_EQ(told.size(), 2u) << "the screen it left is not";
    // Put back while the window is still on the second screen, so this is not told either and the
    // third entry below comes from the removal alone.
    ChangeScreenGeometry(primary, original);

    // The monitor pulled: Qt moves the window to the screen that is left, and the
    // removal, the move and the new screen are told as one change.
    second.Remove();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], StateOfScreen(primary));
    EXPECT_EQ(window.screen(), primary);
}

TEST_F(ScreenWatchTest, AScreenOfNoSizeIsNoScreenUntilItHasASizeAgain)
{
    // The screen object stays, with an empty geometry; the watch tells this as a state that is not
    // usable rather than keeping the last good one.
    ChangeScreenGeometry(primary, QRect());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_FALSE(told[0].Usable());
    EXPECT_EQ(ScreenReport(told[0]), "no screen");

    ChangeScreenGeometry(primary, QRect(0, 0, 1920, 1080));
    ASSERT_EQ(told.size(), 2u);
    EXPECT_TRUE(told[1].Usable());
    EXPECT_EQ(told[1].geometry, QRect(0, 0, 1920, 1080));
}

TEST_F(ScreenWatchTest, FollowsTheWidgetToANewNativeWindow)
{
    TestScreen second(QStringLiteral("DP-1"), QRect(original.width(), 0, 1280, 1024));
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Drops the native window the watch has followed so far; show() then makes another. The move
    // below is told only if the watch has gone over to the new one, whose handle is therefore
    // asked for afresh.
    window.destroy(true, false);
    window.show();
    DeliverPostedEvents();
    told.clear();

    MoveWindowToScreen(window.windowHandle(), second.Screen());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].name, QStringLiteral("DP-1"));
    second.Remove();
}

TEST(ScreenReportTest, NamesTheScreenItsDevicePixelsAndItsScale)
{
    struct Case {
        const char* name;
        QRect geometry;
        QSize devicePixels;
        qreal scale;
        const char* expected;
    };
    // The report gives device pixels, not the geometry: 1280x720 at scale 1.5 reads 1920x1080. A
    // state without a size reads "no screen" even when it has a name.
    const std::array cases = {
        Case{"HDMI-1", QRect(0, 0, 1920, 1080), QSize(1920, 1080), 1.0, "screen HDMI-1 1920x1080 scale 1"},
        Case{"DP-2", QRect(0, 0, 1280, 720), QSize(1920, 1080), 1.5, "screen DP-2 1920x1080 scale 1.5"},
        Case{"eDP-1", QRect(0, 0, 960, 540), QSize(1920, 1080), 2.0, "screen eDP-1 1920x1080 scale 2"},
        Case{"", QRect(0, 0, 800, 600), QSize(800, 600), 1.0, "screen (unnamed) 800x600 scale 1"},
        Case{"HDMI-1", QRect(), QSize(), 0.0, "no screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ScreenReport(ScreenState{QString::fromUtf8(c.name), c.geometry, c.devicePixels, c.scale}), c.expected);
    }
}

} // namespace
