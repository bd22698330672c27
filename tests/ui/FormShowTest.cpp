/*
 * Checks what the show handler takes from opt.ini and the picture folder, and the state a new
 * window starts in. A test prepares its temporary program folder, makes the harness and then shows
 * the window in one of two ways: ShowMainWindow reports a failed conversion in a scripted box,
 * while a direct FormShow lets the exception reach the caller. The last test moves virtual time to
 * check reports raised by timer ticks.
 */
#include "Errors.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

using namespace lumivane;
using namespace lumivane::test;

// A key that can't be read yields its own name: "picpath" becomes the folder, and "daojs" then
// fails as a number, so the delay stays 0.
TEST(FormShow, WithoutASettingsFileTheReportComesBeforeTheWindowIsVisible)
{
    ProgramFolder folder;
    FormHarness h(folder);
    // Starts true so that the check below also fails if no box ever opens.
    bool visibleDuringReport = true;
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) { visibleDuringReport = h.form->isVisible(); };
    h.form->ShowMainWindow();
    EXPECT_TRUE(h.form->Memo1.empty());
    EXPECT_EQ(h.form->pictureFolder, "picpath");
    EXPECT_EQ(h.form->reloadDelay, 0);
    EXPECT_EQ(h.prompts.errors(), std::vector<std::string>{"'daojs' is not a valid integer value."});
    EXPECT_EQ(h.prompts.shown.at(0).caption, "Lumivane");
    EXPECT_FALSE(visibleDuringReport);
    EXPECT_TRUE(h.form->isVisible());
}

// The extension matches in either letter case, and blanks around the 7 don't hinder its
// conversion.
TEST(FormShow, BuildsThePlaylistAndTakesThePictureFolderAndDelay)
{
    ProgramFolder folder;
    folder.addPicture("b.jpg");
    folder.addPicture("A.JPG");
    folder.addPicture("c.png");
    const std::string withSlash = folder.pics.string() + "/";
    folder.writeSettings("正序", "  7 ", "3", withSlash.c_str());
    FormHarness h(folder);
    h.form->ShowMainWindow();
    EXPECT_TRUE(h.prompts.shown.empty());
    EXPECT_EQ(h.form->Memo1, (TextList{"A.JPG", "b.jpg"}));
    EXPECT_EQ(h.form->pictureFolder, withSlash);  // kept exactly as the file holds it
    EXPECT_EQ(h.form->reloadDelay, 7);
    EXPECT_EQ(h.form->Image1->Tag, -1);
}

TEST(FormShow, DelayZeroIsNoErrorAndABadDelayKeepsThePreviousValue)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "0", "3");
    FormHarness h(folder);
    // A value the file doesn't hold, so the 0 below must come from the conversion.
    h.form->reloadDelay = 42;
    h.form->FormShow();
    EXPECT_EQ(h.form->reloadDelay, 0);
    EXPECT_TRUE(h.prompts.shown.empty());

    folder.writeSettings("正序", "5", "3");
    h.form->FormShow();
    folder.writeSettings("正序", "5x", "3");
    // The throw comes before the assignment, so the 5 of the previous show survives.
    EXPECT_THROW(h.form->FormShow(), IntegerFormatError);
    EXPECT_EQ(h.form->reloadDelay, 5);
}

TEST(FormShow, EmptyPicpathGivesAnEmptyPlaylistAndPictureFolder)
{
    ProgramFolder folder;
    folder.addPicture("a.jpg");
    folder.writeSettings("正序", "1", "3", "");
    FormHarness h(folder);
    // Seeded to prove that the show replaces the list even when it finds nothing.
    h.form->Memo1 = {"stale.jpg"};
    h.form->FormShow();
    EXPECT_TRUE(h.form->Memo1.empty());
    EXPECT_EQ(h.form->pictureFolder, "");
}

TEST(FormShow, TheFitWithoutAPictureSetsOnlyTheWidth)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "1", "3");
    FormHarness h(folder);
    h.form->resize(1280, 720);
    h.form->FormShow();
    // Left 200, top 72 and height 498 are those of the stored design; only the width goes from 713
    // to the window's 1280.
    EXPECT_EQ(h.form->Image1->geometry(), QRect(200, 72, 1280, 498));
}

TEST(MainWindow, HasTheStoredDesign)
{
    ProgramFolder folder;
    FormHarness h(folder);
    const auto flags = h.form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(h.form->windowTitle().startsWith("LumivaneV1.0      "));
    EXPECT_EQ(h.form->Image1->geometry(), QRect(200, 72, 713, 498));
    EXPECT_EQ(h.form->Image1->Tag, -1);
    EXPECT_FALSE(h.form->Image1->HasPicture());
    EXPECT_EQ(h.form->Timer1->Interval(), 3000u);
    EXPECT_TRUE(h.form->Timer1->Counting());
    EXPECT_EQ(h.form->Timer2->Interval(), 5000u);
    EXPECT_TRUE(h.form->Timer2->Counting());
    EXPECT_FALSE(h.form->Timer3_jiange->Enabled());
    EXPECT_EQ(h.form->Timer3_jiange->Interval(), 1000u);
    EXPECT_EQ(h.form->Image3->palette().color(QPalette::Window), QColor(1, 0, 6));
    // Qt holds back the resize event of a hidden widget, so the window is shown first.
    h.form->show();
    h.form->resize(800, 500);
    EXPECT_EQ(h.form->Image3->geometry(), QRect(0, 0, 800, 500));
}

TEST(MainWindow, AReportFromATickBlocksThatTimersFurtherReportsUntilDismissed)
{
    ProgramFolder folder;
    folder.writeSettings("正序", "1", "abc");
    FormHarness h(folder);
    h.form->ShowMainWindow();
    int boxesDuringFirst = 0;
    h.prompts.whileOpen = [&](const ScriptedPrompts::Shown&) {
        // Only the outermost box moves the clock; a nested one would otherwise advance it again.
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
    // Without this the second box would run the clock on by another 30000 ms.
    h.prompts.whileOpen = nullptr;
    h.clock.advance(1);  // the ticks merged while the box was open come as one
    EXPECT_EQ(h.prompts.errors().size(), 2u);
}
