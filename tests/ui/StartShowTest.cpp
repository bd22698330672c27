#include "Errors.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::test;

TEST(StartShow, WithoutASettingsFileTheReportComesBeforeTheWindowIsVisible)
{
    ProgramFolder folder;
    WindowHarness h(folder);
    bool visibleDuringReport = true;
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) { visibleDuringReport = h.form->isVisible(); };
    h.form->ShowWindow();
    EXPECT_TRUE(h.show->Snapshot().playlist.empty());
    EXPECT_EQ(h.show->Snapshot().folder, "picpath");
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 0);
    EXPECT_EQ(h.prompts.errors(), std::vector<std::string>{"'daojs' is not a valid integer value."});
    EXPECT_EQ(h.prompts.shown.at(0).caption, "Lumivane");
    EXPECT_FALSE(visibleDuringReport);
    EXPECT_TRUE(h.form->isVisible());
}

TEST(StartShow, BuildsThePlaylistAndTakesThePictureFolderAndDelay)
{
    ProgramFolder folder;
    folder.addPicture("b.jpg");
    folder.addPicture("A.JPG");
    folder.addPicture("c.png");
    const std::string withSlash = folder.pics.string() + "/";
    folder.writeSettings("正序", "  7 ", "3", withSlash.c_str());
    WindowHarness h(folder);
    h.form->ShowWindow();
    EXPECT_TRUE(h.prompts.shown.empty());
    EXPECT_EQ(h.show->Snapshot().playlist, (TextList{"A.JPG", "b.jpg"}));
    EXPECT_EQ(h.show->Snapshot().folder, withSlash);  // kept exactly as the file holds it
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 7);
    EXPECT_EQ(h.show->Snapshot().cursor, -1);
}

TEST(StartShow, DelayZeroIsNoErrorAndABadDelayKeepsThePreviousValue)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "42", "3");
    WindowHarness h(folder);
    h.show->Start();
    ASSERT_EQ(h.show->Snapshot().restartDelaySeconds, 42);
    folder.writeSettings("正序", "0", "3");
    h.show->Start();
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 0);
    EXPECT_TRUE(h.prompts.shown.empty());

    folder.writeSettings("正序", "5", "3");
    h.show->Start();
    folder.writeSettings("正序", "5x", "3");
    EXPECT_THROW(h.show->Start(), IntegerFormatError);
    EXPECT_EQ(h.show->Snapshot().restartDelaySeconds, 5);
}

TEST(StartShow, EmptyPicpathGivesAnEmptyPlaylistAndPictureFolder)
{
    ProgramFolder folder;
    folder.addPicture("a.jpg");
    folder.writeSettings("正序", "1", "3");
    WindowHarness h(folder);
    h.show->Start();
    ASSERT_EQ(h.show->Snapshot().playlist, TextList{"a.jpg"});
    folder.writeSettings("正序", "1", "3", "");
    h.show->Start();
    EXPECT_TRUE(h.show->Snapshot().playlist.empty());
    EXPECT_EQ(h.show->Snapshot().folder, "");
}

TEST(StartShow, TheFitWithoutAPictureSetsOnlyTheWidth)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "1", "3");
    WindowHarness h(folder);
    h.form->resize(1280, 720);
    h.show->Start();
    // The width goes from 713 to the window's 1280; left, top and height keep their starting
    // values.
    EXPECT_EQ(h.form->slideView->geometry(), QRect(200, 72, 1280, 498));
}

TEST(MainWindow, StartsBorderlessOnTopWithItsCaptionAndSlideBounds)
{
    ProgramFolder folder;
    WindowHarness h(folder);
    const auto flags = h.form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(h.form->windowTitle().startsWith("LumivaneV1.0      "));
    EXPECT_EQ(h.form->slideView->geometry(), QRect(200, 72, 713, 498));
    EXPECT_EQ(h.show->Snapshot().cursor, -1);
    EXPECT_FALSE(h.form->slideView->HasPicture());
    EXPECT_EQ(h.show->Snapshot().advanceTimer.intervalMs, 3000u);
    EXPECT_TRUE(h.show->Snapshot().advanceTimer.counting);
    EXPECT_EQ(h.show->Snapshot().rescanTimer.intervalMs, 5000u);
    EXPECT_TRUE(h.show->Snapshot().rescanTimer.counting);
    EXPECT_FALSE(h.show->Snapshot().restartCountdown.enabled);
    EXPECT_EQ(h.show->Snapshot().restartCountdown.intervalMs, 1000u);
    EXPECT_EQ(h.form->backdrop->palette().color(QPalette::Window), QColor(1, 0, 6));
    h.form->show();
    h.form->resize(800, 500);
    EXPECT_EQ(h.form->backdrop->geometry(), QRect(0, 0, 800, 500));
}

TEST(MainWindow, AReportFromATickBlocksThatTimersFurtherReportsUntilDismissed)
{
    ProgramFolder folder;
    // The start accepts this file, since "abc" is only read when the advance timer ticks at 3000
    // ms.
    folder.writeSettings("正序", "1", "abc");
    WindowHarness h(folder);
    h.form->ShowWindow();
    int boxesDuringFirst = 0;
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) {
        // A nested box would run this callback again; the guard keeps it from advancing the clock
        // recursively.
        if (h.prompts.open == 1) {
            const auto before = h.prompts.shown.size();
            h.clock.advance(30000);  // ten more advance ticks fall due while the box is open
            boxesDuringFirst = static_cast<int>(h.prompts.shown.size() - before);
        }
    };
    h.clock.advance(3000);
    EXPECT_EQ(boxesDuringFirst, 0);
    EXPECT_EQ(h.prompts.errors().size(), 1u);
    EXPECT_EQ(h.prompts.errors().front(), "'abc' is not a valid integer value.");
    // Cleared first, or the second box would advance the clock another 30 seconds.
    h.prompts.whileOpen = nullptr;
    h.clock.advance(1);  // the ticks merged while the box was open come as one
    EXPECT_EQ(h.prompts.errors().size(), 2u);
}
