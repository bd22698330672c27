// The folder watch on virtual time: rescanTimer rescans a real temporary picture folder every
// 5000 ms, restartCountdown replaces the playlist one reload delay after the first rescan
// that saw a difference. The clock starts at 0 when the window is made, so rescans fall
// at 5000, 10000, 15000, ...
#include "SettingsDialog.h"
#include "UiTestSupport.h"

#include <QLineEdit>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using Watch = lumivane::FolderWatch;

} // namespace

namespace lumivane {

std::ostream& operator<<(std::ostream& out, FolderWatch w)
{
    switch (w) {
    case FolderWatch::Idle: return out << "idle";
    case FolderWatch::Counting: return out << "counting";
    case FolderWatch::Stalled: return out << "stalled";
    }
    return out << "?";
}

} // namespace lumivane

namespace {

class FolderWatchTest : public ::testing::Test {
public:
    ProgramFolder folder;
    std::optional<WindowHarness> h;

    // Writes opt.ini, makes the window and runs its show handler at time 0. qiehuan 0
    // stops advanceTimer after its first tick (3000 ms), so only the watch moves the cursor.
    void start(const char* daojs, const char* qiehuan = "0", const char* biaozhi = "正序")
    {
        folder.writeSettings(biaozhi, daojs, qiehuan);
        h.emplace(folder);
        h->form->ShowWindow();
    }
    // A later show of the window with a new reload delay (as after Escape).
    void showAgain(const char* daojs)
    {
        folder.writeSettings("正序", daojs, "0");
        h->show->Start();
    }
    WindowUnderTest& form() { return *h->form; }
    SlideShow& show() { return *h->show; }
    void at(std::uint64_t ms)
    {
        ASSERT_GE(ms, h->clock.now());
        h->clock.advance(ms - h->clock.now());
    }
    Watch watch() { return show().Snapshot().watch; }
    void add(const std::string& n) { folder.addPicture(n); }
    void remove(const std::string& n) { ASSERT_TRUE(std::filesystem::remove(folder.pics / n)) << n; }
};

} // namespace

// Row "idle, rescan tick, lists equal": nothing that leaves the list of *.jpg names as it
// was arms the countdown, however long the show runs.
TEST_F(FolderWatchTest, IdleStaysIdleWhileTheListOfPicturesIsUnchanged)
{
    struct Row {
        const char* what;
        std::function<void(FolderWatchTest&)> change;
    };
    const Row rows[] = {
        {"nothing", [](FolderWatchTest&) {}},
        {"other files come and go",
            [](FolderWatchTest& t) {
                WriteFileBytes(t.folder.pics / "d.png", "x");
                WriteFileBytes(t.folder.pics / "e.jpg.txt", "x");
                WriteFileBytes(t.folder.pics / "f.jpeg", "x");
            }},
        {"an ordinary sub-folder gets a picture",
            [](FolderWatchTest& t) {
                std::filesystem::create_directory(t.folder.pics / "more");
                t.folder.addPicture("more/y.jpg");
            }},
        {"a picture rewritten in place", [](FolderWatchTest& t) { WriteFileBytes(t.folder.pics / "a.jpg", "new bytes"); }},
        {"a picture added and removed between two rescans",
            [](FolderWatchTest& t) {
                t.add("z.jpg");
                t.remove("z.jpg");
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder.pics);
        std::filesystem::create_directory(folder.pics);
        add("a.jpg");
        add("B.jpg");
        start("1");
        const TextList shown = show().Snapshot().playlist;
        at(6000);
        row.change(*this);
        at(60000);
        EXPECT_EQ(watch(), Watch::Idle);
        EXPECT_EQ(show().Snapshot().restartCountdown.intervalMs, 1000u);  // as created, never touched
        EXPECT_EQ(show().Snapshot().playlist, shown);
        EXPECT_EQ(show().Snapshot().rescanList, shown);
        EXPECT_EQ(show().Snapshot().cursor, 0);  // stepped once by advanceTimer, never reset
        h.reset();
    }
}

// Row "idle, rescan tick, lists differ": every kind of difference in names, number or
// order arms the countdown at the rescan, and the playlist follows one delay later.
// A delay of 1 s needs no change of Interval (1000 as created): enabling alone counts.
TEST_F(FolderWatchTest, IdleToCountingOnAnyDifferenceThenReplacedOneDelayLater)
{
    struct Row {
        const char* what;
        const char* daojs;
        std::function<void(FolderWatchTest&)> change;
        TextList after;
    };
    const Row rows[] = {
        {"picture added", "3", [](FolderWatchTest& t) { t.add("c.jpg"); }, {"a.jpg", "b.jpg", "c.jpg"}},
        {"picture removed", "3", [](FolderWatchTest& t) { t.remove("a.jpg"); }, {"b.jpg"}},
        {"letter case alone changed", "2",
            [](FolderWatchTest& t) { std::filesystem::rename(t.folder.pics / "b.jpg", t.folder.pics / "B.JPG"); },
            {"a.jpg", "B.JPG"}},
        {"renamed, so the order changes", "1",
            [](FolderWatchTest& t) { std::filesystem::rename(t.folder.pics / "a.jpg", t.folder.pics / "c.jpg"); },
            {"b.jpg", "c.jpg"}},
        {"all pictures gone", "1",
            [](FolderWatchTest& t) {
                t.remove("a.jpg");
                t.remove("b.jpg");
            },
            {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove_all(folder.pics);
        std::filesystem::create_directory(folder.pics);
        add("a.jpg");
        add("b.jpg");
        start(row.daojs);
        ASSERT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
        at(4000);
        row.change(*this);
        at(4999);
        EXPECT_EQ(watch(), Watch::Idle);
        at(5000);
        EXPECT_EQ(watch(), Watch::Counting);
        EXPECT_EQ(show().Snapshot().rescanList, row.after);
        const std::uint32_t delayMs = show().Snapshot().restartCountdown.intervalMs;
        EXPECT_EQ(delayMs, static_cast<std::uint32_t>(std::stoi(row.daojs) * 1000));
        at(5000 + delayMs - 1);
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
        EXPECT_EQ(show().Snapshot().cursor, 0);
        at(5000 + delayMs);
        EXPECT_EQ(show().Snapshot().playlist, row.after);
        EXPECT_EQ(show().Snapshot().cursor, -1);
        EXPECT_EQ(watch(), Watch::Idle);
        // The replaced playlist now equals the folder: the watch rests.
        at(60000);
        EXPECT_EQ(watch(), Watch::Idle);
        EXPECT_EQ(show().Snapshot().cursor, -1);
        h.reset();
    }
}

// Rows "idle, lists differ, countdown interval 0" and "stalled, interval still 0": a
// reload delay of 0, or a daojs the show handler never converted, stalls the watch at
// the first difference, and the playlist keeps the list built at the show for good.
TEST_F(FolderWatchTest, DelayZeroOrNeverConvertedStallsAtTheFirstDifference)
{
    for (const char* daojs : {"0", "soon"}) {
        SCOPED_TRACE(daojs);
        std::filesystem::remove_all(folder.pics);
        std::filesystem::create_directory(folder.pics);
        add("a.jpg");
        start(daojs);
        EXPECT_EQ(show().Snapshot().restartDelaySeconds, 0);
        add("b.jpg");
        at(5000);
        EXPECT_EQ(watch(), Watch::Stalled);
        EXPECT_FALSE(show().Snapshot().restartCountdown.counting);
        add("c.jpg");
        at(120000);
        EXPECT_EQ(watch(), Watch::Stalled);
        EXPECT_EQ(show().Snapshot().playlist, TextList{"a.jpg"});
        EXPECT_EQ(show().Snapshot().rescanList, (TextList{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(show().Snapshot().cursor, 0);
        h.reset();
    }
}

// Row "counting, lists differ, same interval": further changes do not put the
// replacement off; it comes one delay after the first detection with the latest list.
TEST_F(FolderWatchTest, ChangesWhileCountingRideOnThePendingReplacement)
{
    add("a.jpg");
    start("12");
    add("b.jpg");
    at(5000);  // first detection: due at 17000
    add("c.jpg");
    at(10000);
    remove("a.jpg");
    at(15000);
    EXPECT_EQ(watch(), Watch::Counting);
    add("d.jpg");  // after the last rescan before the countdown: not carried
    at(16999);
    EXPECT_EQ(show().Snapshot().playlist, TextList{"a.jpg"});
    at(17000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"b.jpg", "c.jpg"}));
    EXPECT_EQ(watch(), Watch::Idle);
    // The rescan after it sees d.jpg and arms a new countdown.
    at(20000);
    EXPECT_EQ(watch(), Watch::Counting);
    at(32000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"b.jpg", "c.jpg", "d.jpg"}));
}

// Row "counting, lists equal": an undone change does not cancel the countdown; the
// playlist receives an equal list and the show starts again from the start.
TEST_F(FolderWatchTest, AnUndoneChangeStillRestartsTheShow)
{
    add("a.jpg");
    add("b.jpg");
    start("7");
    add("c.jpg");
    at(5000);
    remove("c.jpg");
    at(10000);
    EXPECT_EQ(show().Snapshot().rescanList, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(watch(), Watch::Counting);
    EXPECT_EQ(show().Snapshot().cursor, 0);
    at(12000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(show().Snapshot().cursor, -1);
    EXPECT_EQ(watch(), Watch::Idle);
}

// Row "counting, countdown tick": the playlist takes the rescan list of that moment, the
// rescan list itself stays, the cursor goes to -1, the countdown is off, and advanceTimer's
// running count is not touched.
TEST_F(FolderWatchTest, TheCountdownTickReplacesResetsAndDisarms)
{
    add("a.jpg");
    start("3", "4");  // advanceTimer at 3000, then every 4000: 7000, 11000
    add("b.jpg");
    at(5000);
    ASSERT_EQ(watch(), Watch::Counting);
    at(7999);
    EXPECT_EQ(show().Snapshot().cursor, 0);
    at(8000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(show().Snapshot().rescanList, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(show().Snapshot().cursor, -1);
    EXPECT_EQ(watch(), Watch::Idle);
    EXPECT_FALSE(show().Snapshot().restartCountdown.counting);
    EXPECT_EQ(show().Snapshot().restartCountdown.intervalMs, 3000u);  // kept for the next arming
    // advanceTimer keeps its count: its next tick is still at 11000, and it steps from -1.
    at(10999);
    EXPECT_EQ(show().Snapshot().cursor, -1);
    at(11000);
    EXPECT_EQ(show().Snapshot().cursor, 0);
}

// Rows "counting, lists differ, other interval" and "stalled, lists differ, interval not
// 0": a changed reload delay taken by a later show restarts the count from the next
// rescan that sees a difference, or stalls it when the new delay is 0.
TEST_F(FolderWatchTest, ANewDelayFromALaterShowRestartsOrStallsTheCount)
{
    struct Row {
        const char* first;
        const char* second;
        Watch afterSecond;
        std::optional<std::uint64_t> replacedAt;
    };
    const Row rows[] = {
        {"20", "3", Watch::Counting, 13000},   // would have come at 25000
        {"20", "0", Watch::Stalled, std::nullopt},
        {"0", "2", Watch::Counting, 12000},
        {"20", "20", Watch::Counting, 25000},  // same interval: the count runs on from 5000
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.first) + " then " + row.second);
        std::filesystem::remove_all(folder.pics);
        std::filesystem::create_directory(folder.pics);
        add("a.jpg");
        start(row.first);
        add("b.jpg");
        at(5000);
        at(5500);
        showAgain(row.second);  // rebuilds the playlist: it equals the folder again
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
        add("c.jpg");
        at(10000);
        EXPECT_EQ(watch(), row.afterSecond);
        if (row.replacedAt) {
            at(*row.replacedAt - 1);
            EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
            at(*row.replacedAt);
            EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg", "c.jpg"}));
            EXPECT_EQ(watch(), Watch::Idle);
        } else {
            at(120000);
            EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
            EXPECT_EQ(watch(), Watch::Stalled);
        }
        h.reset();
    }
}

// A refused platform timer while arming is swallowed by the rescan: the watch stays
// stalled with Enabled stored true, later rescans change nothing, and no box is shown.
TEST_F(FolderWatchTest, ARefusedCountdownStallsSilently)
{
    add("a.jpg");
    start("2");
    add("b.jpg");
    h->clock.refuseNewCounts(true);
    at(5000);
    EXPECT_TRUE(show().Snapshot().restartCountdown.enabled);
    EXPECT_FALSE(show().Snapshot().restartCountdown.counting);
    h->clock.refuseNewCounts(false);
    at(60000);
    EXPECT_FALSE(show().Snapshot().restartCountdown.counting);
    EXPECT_EQ(show().Snapshot().playlist, TextList{"a.jpg"});
    EXPECT_TRUE(h->prompts.shown.empty());
}

// The story as the viewer sees it: a picture dropped in while the show runs reaches the
// playlist one reload delay after the first rescan that saw it, and the next advance
// shows the first entry of the new list (the last one in reverse order).
TEST_F(FolderWatchTest, ADroppedInPictureRestartsTheShowAtTheNextAdvance)
{
    struct Row {
        const char* biaozhi;
        const char* expectedNext;
    };
    for (const Row& row : {Row{"正序", "a.jpg"}, Row{"逆序", "c.jpg"}}) {
        SCOPED_TRACE(row.biaozhi);
        std::filesystem::remove_all(folder.pics);
        std::filesystem::create_directory(folder.pics);
        add("b.jpg");
        add("c.jpg");
        start("4", "3", row.biaozhi);  // advanceTimer at 3000, 6000, 9000, 12000, 15000
        at(6500);
        add("a.jpg");
        at(9999);
        EXPECT_EQ(watch(), Watch::Idle);
        at(10000);  // the first rescan that sees a.jpg
        EXPECT_EQ(watch(), Watch::Counting);
        at(13999);
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"b.jpg", "c.jpg"}));
        EXPECT_NE(show().Snapshot().cursor, -1);
        at(14000);
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(show().Snapshot().cursor, -1);
        at(14999);
        EXPECT_EQ(show().Snapshot().cursor, -1);  // the slide on screen stays until the advance
        at(15000);
        EXPECT_EQ(EntryAt(show().Snapshot().playlist, show().Snapshot().cursor), row.expectedNext);
        h.reset();
    }
}

// A vanished folder empties the playlist after the delay; its return restores the list
// one delay after the next rescan, and the show starts again from its start.
TEST_F(FolderWatchTest, AVanishedFolderEmptiesThePlaylistAndItsReturnRestoresIt)
{
    add("a.jpg");
    add("b.jpg");
    start("2");
    const auto away = folder.dir / "away";
    at(6000);
    std::filesystem::rename(folder.pics, away);
    at(10000);
    EXPECT_EQ(watch(), Watch::Counting);
    at(12000);
    EXPECT_TRUE(show().Snapshot().playlist.empty());
    EXPECT_EQ(show().Snapshot().cursor, -1);
    at(13000);
    std::filesystem::rename(away, folder.pics);
    at(15000);
    EXPECT_EQ(watch(), Watch::Counting);
    at(16999);
    EXPECT_TRUE(show().Snapshot().playlist.empty());
    at(17000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(show().Snapshot().cursor, -1);
    EXPECT_TRUE(h->prompts.shown.empty());
}

// The rescan reads picpath afresh at every tick: a new folder saved in the settings is
// followed at once, while slides still come from the folder the show handler took.
// A new picpath, by hand in opt.ini or saved from the settings dialog: the rescan lists the
// new folder, the countdown restarts the show on that list, and the pictures are loaded
// from the folder the list was scanned from.
TEST_F(FolderWatchTest, TheShowRestartsOnANewPicpathAndLoadsItsPictures)
{
    struct Row {
        const char* how;
        std::function<void(FolderWatchTest&, const std::filesystem::path&)> change;
    };
    const Row rows[] = {
        {"opt.ini edited",
            [](FolderWatchTest& t, const std::filesystem::path& other) {
                t.folder.writeSettings("正序", "1", "1", other.c_str());
            }},
        {"saved from the settings dialog",
            [](FolderWatchTest& t, const std::filesystem::path& other) {
                SettingsDialog dialog{{t.h->prompts, t.h->errors, t.folder.exe.string()}};
                dialog.FillFromSettingsFile();
                dialog.pictureFolderEdit->setText(QString::fromStdString(other.string()));
                dialog.Save();
                ASSERT_EQ(t.h->prompts.shown.size(), 1u);
                EXPECT_EQ(t.h->prompts.shown.back().text, QStringLiteral("保存成功！建议退出程序重新运行软件。"));
            }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        std::filesystem::remove_all(folder.dir / "other");
        add("a.jpg");  // 64 x 48
        start("1", "1");
        const auto other = folder.dir / "other";
        ASSERT_TRUE(std::filesystem::create_directory(other));
        WriteFileBytes(other / "x.jpg", MakeJpeg(8, 6));
        WriteFileBytes(other / "y.JPG", MakeJpeg(12, 9));
        at(7000);
        EXPECT_EQ(form().slideView->PictureWidth(), 64);
        row.change(*this, other);
        at(10000);  // the rescan lists the new folder and arms the countdown
        EXPECT_EQ(show().Snapshot().rescanList, (TextList{"x.jpg", "y.JPG"}));
        EXPECT_EQ(show().Snapshot().rescanFolder, other.string());
        EXPECT_EQ(watch(), Watch::Counting);
        at(11000);  // one daojs later the show restarts on it, before this second's tick
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"x.jpg", "y.JPG"}));
        EXPECT_EQ(show().Snapshot().folder, other.string());
        EXPECT_EQ(watch(), Watch::Idle);
        at(12000);  // the next tick shows the new folder's first picture
        EXPECT_EQ(show().Snapshot().cursor, 0);
        EXPECT_EQ(form().slideView->PictureWidth(), 8);
        EXPECT_EQ(form().slideView->PictureHeight(), 6);
        at(13000);
        EXPECT_EQ(form().slideView->PictureWidth(), 12);
        for (const std::string& line : h->failureLines())
            EXPECT_NE(line.rfind("lumivane: picture", 0), 0u) << line;
        at(30000);
        EXPECT_EQ(watch(), Watch::Idle);
        h.reset();
    }
}

// A name holding a line break is one entry: replacing it by the names it would split into
// is a change like any other.
TEST_F(FolderWatchTest, ANameWithALineBreakAndTheNamesItWouldSplitIntoDiffer)
{
    add("a.jpg\r\nb.jpg");
    start("1");
    ASSERT_EQ(show().Snapshot().playlist, TextList{"a.jpg\r\nb.jpg"});
    remove("a.jpg\r\nb.jpg");
    add("a.jpg");
    add("b.jpg");
    at(5000);
    EXPECT_EQ(watch(), Watch::Counting);
    at(6000);
    EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg"}));
    EXPECT_EQ(watch(), Watch::Idle);
}

// A restart before the first rescan has ended (a command from afar in the first seconds)
// starts over on the pictures the start's scan found, whatever the reload delay, and the
// rescans that follow find nothing to restart for.
TEST_F(FolderWatchTest, ARestartBeforeTheFirstRescanStartsOverOnThePicturesOfTheStart)
{
    add("a.jpg");
    add("b.jpg");
    add("c.jpg");
    for (const char* daojs : {"0", "5"}) {
        SCOPED_TRACE(std::string("daojs=") + daojs);
        start(daojs);
        const std::string pictures = show().Snapshot().folder;
        at(1000);
        show().Restart();
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(show().Snapshot().folder, pictures);
        EXPECT_EQ(show().Snapshot().cursor, -1);
        EXPECT_EQ(watch(), Watch::Idle);
        // The first picture at the next step (the remote's restart steps at once).
        show().StepForward();
        EXPECT_EQ(show().Snapshot().cursor, 0);
        EXPECT_TRUE(form().slideView->HasPicture());
        at(40000);
        EXPECT_EQ(watch(), Watch::Idle);
        EXPECT_EQ(show().Snapshot().playlist, (TextList{"a.jpg", "b.jpg", "c.jpg"}));
        EXPECT_EQ(show().Snapshot().cursor, 1);  // the one tick (at 3 s) went on from there
        EXPECT_TRUE(form().slideView->HasPicture());
        h.reset();
    }
}
