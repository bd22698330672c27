#include "SlideLayout.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Three pictures told apart by their sizes. The folder watch is kept from replacing the
// playlist during a test by a long reload delay.
struct Picture {
    const char* name;
    int width, height;
};
// The names sort in the order of this array, so an index here is also the playlist entry, and the
// tests compare one expected number with both. The sizes must stay different from each other, and
// the three shapes try the fit with wide and tall pictures.
constexpr std::array kPictures = {Picture{"a.jpg", 40, 30}, Picture{"b.jpg", 30, 60}, Picture{"c.jpg", 80, 20}};

class SlideShowTest : public ::testing::Test {
protected:
    ProgramFolder folder;

    void SetUp() override
    {
        for (const Picture& p : kPictures)
            folder.addPicture(p.name, p.width, p.height);
    }

    // The index into kPictures of the picture on show, -1 for none, -2 for another.
    static int ShownPicture(const WindowHarness& h)
    {
        if (!h.form->slideView->HasPicture())
            return -1;
        // Matches by size alone. A picture of some other size, such as an extra file added by a
        // test, gives -2.
        for (std::size_t i = 0; i < kPictures.size(); ++i)
            if (h.form->slideView->PictureWidth() == kPictures[i].width &&
                h.form->slideView->PictureHeight() == kPictures[i].height)
                return static_cast<int>(i);
        return -2;
    }

    // The slide view lies where the fit puts the picture on show in the client area.
    static void ExpectFitted(const WindowHarness& h)
    {
        const PictureView& v = *h.form->slideView;
        // The expected place comes from FitBounds itself, so this checks that the window applies
        // the fit to its current size and picture, not that the formula is right.
        const SlideBounds b = FitBounds(h.form->width(), h.form->height(), v.PictureWidth(), v.PictureHeight(), {}).bounds;
        EXPECT_EQ(v.geometry(), QRect(b.left, b.top, b.width, b.height));
    }

    // Advances the clock 1 ms at a time up to untilMs and gives the times at which the
    // slide cursor moved.
    static std::vector<std::uint64_t> StepTimes(WindowHarness& h, std::uint64_t untilMs)
    {
        std::vector<std::uint64_t> times;
        while (h.clock.now() < untilMs) {
            const std::int32_t before = h.show->Snapshot().cursor;
            h.clock.advance(1);
            if (h.show->Snapshot().cursor != before)
                times.push_back(h.clock.now());
        }
        return times;
    }
};

} // namespace

TEST_F(SlideShowTest, EachTickStepsInTheConfiguredOrderLoadsAndFits)
{
    struct Row {
        const char* order;
        std::array<int, 5> shown;  // after the ticks at 3000, 4000, ... ms
    };
    const std::array rows = {
        Row{"正序", {0, 1, 2, 0, 1}},
        Row{"逆序", {2, 1, 0, 2, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.order);
        folder.writeSettings(r.order, "1000", "1");
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.clock.advance(2999);
        EXPECT_EQ(ShownPicture(h), -1);
        h.clock.advance(1);
        for (int expected : r.shown) {
            EXPECT_EQ(h.show->Snapshot().cursor, expected);
            EXPECT_EQ(ShownPicture(h), expected);
            ExpectFitted(h);
            h.clock.advance(1000);
        }
        EXPECT_TRUE(h.prompts.shown.empty());
    }
}

TEST_F(SlideShowTest, TheStepKeysStepWhateverModifiersAreHeldAndLeaveTheTimerAlone)
{
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int cursorAfter;  // from cursor 1 of 3
    };
    const std::array rows = {
        Row{Qt::Key_Right, Qt::NoModifier, 2},
        Row{Qt::Key_F2, Qt::NoModifier, 2},
        Row{Qt::Key_Left, Qt::NoModifier, 0},
        Row{Qt::Key_F1, Qt::NoModifier, 0},
        Row{Qt::Key_Right, Qt::ShiftModifier, 2},
        Row{Qt::Key_Left, Qt::ControlModifier, 0},
        Row{Qt::Key_F2, Qt::AltModifier, 2},
        Row{Qt::Key_F1, Qt::ShiftModifier | Qt::ControlModifier, 0},
        Row{Qt::Key_Up, Qt::NoModifier, 1},
        Row{Qt::Key_Space, Qt::NoModifier, 1},
    };
    folder.writeSettings("正序", "1000", "1");
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "key " << r.key << " modifiers " << r.modifiers.toInt());
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.show->Do(Command{CommandKind::GoTo, 2});
        ASSERT_EQ(ShownPicture(h), 1);
        h.form->slideView->setGeometry(1, 2, 3, 4);
        QKeyEvent press(QEvent::KeyPress, r.key, r.modifiers);
        QApplication::sendEvent(h.form.get(), &press);
        EXPECT_EQ(h.show->Snapshot().cursor, r.cursorAfter);
        EXPECT_EQ(ShownPicture(h), r.cursorAfter);
        // Fitted again, also by a key that does not step.
        ExpectFitted(h);
        EXPECT_EQ(h.show->Snapshot().advanceTimer.intervalMs, 3000u);
    }

    // Each auto-repeated key-down steps again.
    WindowHarness h(folder);
    h.form->ShowWindow();
    for (int i = 0; i < 4; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), i > 0);
        QApplication::sendEvent(h.form.get(), &press);
    }
    EXPECT_EQ(h.show->Snapshot().cursor, 0);  // -1, 0, 1, 2, 0
    EXPECT_EQ(ShownPicture(h), 0);
}

// Every command through the show's one entry: steps and going to a picture are shown at
// once (a key's way); a restart commanded shows its first picture at once, where the
// folder watch's restart leaves it to the next tick; dark from afar, nothing moves.
TEST_F(SlideShowTest, CommandsGoThroughDo)
{
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.show->Do(Command{CommandKind::GoTo, 3});
    EXPECT_EQ(ShownPicture(h), 2);
    h.show->Do(Command{CommandKind::Next});
    EXPECT_EQ(ShownPicture(h), 0);
    h.show->Do(Command{CommandKind::Previous});
    EXPECT_EQ(ShownPicture(h), 2);

    h.show->Restart();
    EXPECT_EQ(h.show->Snapshot().cursor, SlideShow::kBeforeStart);
    EXPECT_EQ(ShownPicture(h), 2);
    h.show->Do(Command{CommandKind::GoTo, 2});
    h.show->Do(Command{CommandKind::Restart});
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_EQ(ShownPicture(h), 0);

    h.show->Do(Command{CommandKind::Pause});
    EXPECT_TRUE(h.show->Snapshot().paused);
    EXPECT_FALSE(h.show->Snapshot().advanceTimer.enabled);
    h.show->Do(Command{CommandKind::Resume});
    EXPECT_FALSE(h.show->Snapshot().paused);
    EXPECT_TRUE(h.show->Snapshot().advanceTimer.enabled);

    h.show->Do(Command{CommandKind::DisplayOff});
    EXPECT_FALSE(h.show->Snapshot().open);
    EXPECT_EQ(h.show->Snapshot().whyDark, DarkReason::FromAfar);
    h.show->Do(Command{CommandKind::GoTo, 2});
    h.show->Do(Command{CommandKind::Next});
    h.show->Do(Command{CommandKind::Restart});
    EXPECT_EQ(h.show->Snapshot().cursor, SlideShow::kBeforeStart);
    EXPECT_EQ(ShownPicture(h), 0);
    h.show->Do(Command{CommandKind::DisplayOn});
    EXPECT_TRUE(h.show->Snapshot().open);
    EXPECT_EQ(h.show->Snapshot().whyDark, DarkReason::None);
}

TEST_F(SlideShowTest, AKeyStepDoesNotDelayTheNextTick)
{
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.clock.advance(2900);
    h.form->HandleKeyDown(Qt::Key_Right);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_EQ(StepTimes(h, 5000), (std::vector<std::uint64_t>{3000, 4000, 5000}));
    EXPECT_EQ(ShownPicture(h), 0);  // 0 by key, then 1, 2, 0 by ticks
}

TEST_F(SlideShowTest, AChangedIntervalTakesEffectAtTheNextTick)
{
    folder.writeSettings("正序", "1000", "5");
    WindowHarness h(folder);
    h.form->ShowWindow();
    EXPECT_EQ(StepTimes(h, 9000), (std::vector<std::uint64_t>{3000, 8000}));
    folder.writeSettings("正序", "1000", "2");
    EXPECT_EQ(StepTimes(h, 18000), (std::vector<std::uint64_t>{13000, 15000, 17000}));
    EXPECT_EQ(h.show->Snapshot().advanceTimer.intervalMs, 2000u);
}

TEST_F(SlideShowTest, IntervalZeroStopsTheAdvanceAfterOneLastStepButNotTheKeys)
{
    folder.writeSettings("正序", "1000", "0");
    WindowHarness h(folder);
    h.form->ShowWindow();
    EXPECT_EQ(StepTimes(h, 20000), std::vector<std::uint64_t>{3000});
    EXPECT_EQ(ShownPicture(h), 0);
    EXPECT_FALSE(h.show->Snapshot().advanceTimer.counting);
    h.form->HandleKeyDown(Qt::Key_Right);
    EXPECT_EQ(ShownPicture(h), 1);
    ExpectFitted(h);
    h.clock.advance(60000);
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
}

TEST_F(SlideShowTest, AnIntervalThatIsNoNumberIsReportedAtEveryTickAndNothingAdvances)
{
    struct Row {
        const char* qiehuan;
        const char* report;
    };
    const std::array rows = {
        Row{"abc", "'abc' is not a valid integer value."},
        Row{nullptr, "'qiehuan' is not a valid integer value."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.report);
        folder.writeSettings("正序", "1000", r.qiehuan);
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.clock.advance(12000);
        EXPECT_EQ(h.prompts.errors(), std::vector<std::string>(4, r.report));
        for (const auto& shown : h.prompts.shown)
            EXPECT_FALSE(shown.openWhileAnotherWas);
        EXPECT_EQ(h.show->Snapshot().cursor, -1);
        EXPECT_EQ(ShownPicture(h), -1);
        EXPECT_EQ(h.show->Snapshot().advanceTimer.intervalMs, 3000u);
    }
}

TEST_F(SlideShowTest, AnUnknownOrderReloadsTheSameEntryFromDisk)
{
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.clock.advance(3000);
    ASSERT_EQ(ShownPicture(h), 0);
    folder.writeSettings("next", "1000", "1");
    for (const QSize replaced : {QSize(50, 10), QSize(10, 50)}) {
        folder.addPicture("a.jpg", replaced.width(), replaced.height());
        h.clock.advance(1000);
        EXPECT_EQ(h.show->Snapshot().cursor, 0);
        EXPECT_EQ(QSize(h.form->slideView->PictureWidth(), h.form->slideView->PictureHeight()), replaced);
        ExpectFitted(h);
    }
}

TEST_F(SlideShowTest, AFileThatCannotBeLoadedKeepsThePreviousPicture)
{
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    h.clock.advance(3000);
    ASSERT_EQ(ShownPicture(h), 0);
    std::filesystem::remove(folder.pics / "b.jpg");
    h.clock.advance(1000);
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
    EXPECT_EQ(ShownPicture(h), 0);
    ExpectFitted(h);
    WriteFileBytes(folder.pics / "c.jpg", MakeJpeg(80, 20).substr(0, 300));  // still being copied
    h.clock.advance(1000);
    EXPECT_EQ(h.show->Snapshot().cursor, 2);
    EXPECT_EQ(ShownPicture(h), 0);
    h.clock.advance(1000);
    EXPECT_EQ(ShownPicture(h), 0);  // a.jpg again
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(SlideShowTest, ACursorBeyondARefilledPlaylistComesBackByTheStepRules)
{
    struct Row {
        const char* order;
        std::vector<int> shown;  // at the ticks after the refill
    };
    const std::array rows = {
        Row{"正序", {0, 1}},
        Row{"逆序", {-3, -3, -3, -3, 2, 1}},  // -3: still the picture shown before the refill
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.order);
        folder.writeSettings(r.order, "1000", "1");
        for (int i = 0; i < 5; ++i)
            folder.addPicture("z" + std::to_string(i) + ".jpg", 20 + i, 20);
        WindowHarness h(folder);
        h.form->ShowWindow();
        ASSERT_EQ(h.show->Snapshot().playlist.size(), 8u);
        h.show->Do(Command{CommandKind::GoTo, 8});  // shows z4, entry 7
        ASSERT_EQ(h.form->slideView->PictureWidth(), 24);
        for (int i = 0; i < 5; ++i)
            std::filesystem::remove(folder.pics / ("z" + std::to_string(i) + ".jpg"));
        h.show->Start();
        ASSERT_EQ(h.show->Snapshot().playlist.size(), 3u);
        EXPECT_EQ(h.show->Snapshot().cursor, 7);
        for (int expected : r.shown) {
            h.clock.advance(h.clock.now() < 3000 ? 3000 : 1000);
            if (expected == -3)
                EXPECT_EQ(h.form->slideView->PictureWidth(), 24);
            else
                EXPECT_EQ(ShownPicture(h), expected);
        }
    }
}

TEST_F(SlideShowTest, AFolderEndingInASeparatorStillLoadsAndAnEmptyPlaylistShowsNothing)
{
    const std::string withSlash = folder.pics.string() + "/";
    folder.writeSettings("正序", "1000", "1", withSlash.c_str());
    {
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.clock.advance(3000);
        EXPECT_EQ(ShownPicture(h), 0);
    }
    struct Row {
        const char* order;
        std::int32_t cursor;
    };
    for (const Row& r : {Row{"正序", 0}, Row{"逆序", -1}}) {
        SCOPED_TRACE(r.order);
        TempDir empty;
        folder.writeSettings(r.order, "1000", "1", empty.str().c_str());
        WindowHarness h(folder);
        h.form->ShowWindow();
        h.clock.advance(5000);
        EXPECT_EQ(h.show->Snapshot().cursor, r.cursor);
        EXPECT_EQ(ShownPicture(h), -1);
        EXPECT_TRUE(h.prompts.shown.empty());
    }
}

// Pause and resume, commanded on the show as a command from afar would be: the advance timer
// stops alone, the step keys still step and show, the folder watch goes on; resuming counts
// a whole interval afresh, and closing and opening meanwhile leave the pause as it was.
TEST_F(SlideShowTest, PauseStopsTheAdvanceTimerAloneAndResumeCountsAWholeIntervalAfresh)
{
    folder.writeSettings("正序", "1", "1");
    WindowHarness h(folder);
    std::vector<bool> told;
    QObject::connect(h.show.get(), &SlideShow::pausedChanged, [&](bool paused) { told.push_back(paused); });
    h.form->ShowWindow();
    h.clock.advance(3000);
    ASSERT_EQ(h.show->Snapshot().cursor, 0);
    h.clock.advance(500);
    h.show->Pause();
    h.show->Pause();  // once paused, a second pause changes nothing
    EXPECT_TRUE(h.show->IsPaused());
    EXPECT_FALSE(h.show->Snapshot().advanceTimer.enabled);
    h.clock.advance(10000);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_TRUE(h.show->Snapshot().rescanTimer.counting);
    h.form->HandleKeyDown(Qt::Key_Right);
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
    EXPECT_EQ(ShownPicture(h), 1);
    ExpectFitted(h);
    h.show->StepBack();
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_EQ(ShownPicture(h), 0);

    // Closed and opened while paused: still paused.
    h.show->Close();
    h.show->Open();
    EXPECT_TRUE(h.show->IsPaused());
    EXPECT_FALSE(h.show->Snapshot().advanceTimer.enabled);
    h.clock.advance(5000);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);

    // Resumed while closed: the ticks come back with the opening, a whole interval after it.
    h.show->Close();
    h.show->Resume();
    EXPECT_FALSE(h.show->Snapshot().advanceTimer.enabled);
    h.clock.advance(5000);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    h.show->Open();
    h.clock.advance(999);
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    h.clock.advance(1);
    EXPECT_EQ(h.show->Snapshot().cursor, 1);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_TRUE(h.prompts.shown.empty());
}
