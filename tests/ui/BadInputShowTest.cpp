// The running show over a folder of bad input: every entry is stepped to in turn, a
// failed load leaves the previous picture on screen, and the folder watch stays quiet
// while nothing changes, also with names holding line breaks. A pipe as the music file
// fails like a missing one.
#include "BadInputCorpus.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

using namespace lumivane;
using namespace lumivane::test;

TEST(BadInputShowTest, EachEntryIsSteppedToAndAFailedLoadKeepsThePreviousPicture)
{
    ProgramFolder folder;
    std::map<std::string, BadInputEntry> byName;
    for (BadInputEntry& e : WriteBadInputCorpus(folder.pics, {.includeUnreadable = false}))
        if (e.listed)
            byName.emplace(e.name, e);
    const std::string musicPipe = (folder.dir / "music.mp3").string();
    ASSERT_EQ(::mkfifo(musicPipe.c_str(), 0644), 0);
    folder.writeSettings("正序", "1", "1", nullptr, musicPipe.c_str());
    WindowHarness h(folder);
    h.media.AddMedium(musicPipe, 1000);  // the device would take it: the player must not hand it over
    h.form->ShowWindow();
    ASSERT_TRUE(h.settleMusic());
    EXPECT_FALSE(h.media.IsOpen());
    EXPECT_TRUE(h.media.Log().empty());
    const TextList playlist = h.show->Snapshot().playlist;
    ASSERT_EQ(playlist.size(), byName.size());

    // Two rounds, with a rescan every five ticks; the cursor never goes back to the start
    // early, which a restart by the folder watch would do.
    h.clock.advance(SlideShow::kAdvanceIntervalMs);
    int shownWidth = 0, shownHeight = 0;
    const auto count = static_cast<std::int32_t>(playlist.size());
    for (std::int32_t step = 0; step < 2 * count; ++step) {
        const std::string& name = playlist[static_cast<std::size_t>(step % count)];
        SCOPED_TRACE(testing::Message() << "step " << step << " \"" << name << '"');
        ASSERT_EQ(h.show->Snapshot().cursor, step % count);
        const BadInputEntry& e = byName.at(name);
        if (e.outcome == BadInputOutcome::Shown) {
            shownWidth = e.width;
            shownHeight = e.height;
        }
        EXPECT_EQ(h.form->slideView->PictureWidth(), shownWidth);
        EXPECT_EQ(h.form->slideView->PictureHeight(), shownHeight);
        EXPECT_FALSE(h.show->Snapshot().restartCountdown.enabled);
        h.clock.advance(1000);
    }
    EXPECT_EQ(h.show->Snapshot().playlist, playlist);

    // A new name with a line break is a change: the show restarts on the new list once,
    // then runs on.
    folder.addPicture("new\r\nline.jpg", 20, 10);
    int restarts = 0;
    for (int ms = 0; ms < 20000; ms += 100) {
        const std::int32_t before = h.show->Snapshot().cursor;
        h.clock.advance(100);
        if (h.show->Snapshot().cursor == -1 && before != -1)
            ++restarts;
    }
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(h.show->Snapshot().playlist.size(), playlist.size() + 1);
    EXPECT_TRUE(h.prompts.shown.empty());
}
