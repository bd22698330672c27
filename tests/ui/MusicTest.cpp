// The music block of the show handler and the completion handler, on a fake device.
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <array>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using Log = std::vector<std::string>;

class Music : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::string a = (folder.dir / "a.mp3").string();
    std::string b = (folder.dir / "b.mp3").string();

    void SetUp() override { folder.addPicture("one.jpg"); }
    void settings(const char* daojs, const std::string& musicpath)
    {
        folder.writeSettings("正序", daojs, "3", nullptr, musicpath.c_str());
    }
    static void deliverNotices() { QCoreApplication::sendPostedEvents(); }
};

TEST_F(Music, TheShowOpensTheFileAndPlaysItFromItsBeginning)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    EXPECT_EQ(h.media.log, (Log{"open " + a, "status", "play"}));
    EXPECT_TRUE(h.media.Playing());
    EXPECT_EQ(h.form->music->FileName, a);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, EachSuccessfulEndStartsTheFileAgainFromItsBeginning)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    for (int pass = 2; pass <= 4; ++pass) {
        SCOPED_TRACE(pass);
        h.media.log.clear();
        h.media.Advance(1000);
        EXPECT_FALSE(h.media.Playing());
        deliverNotices();
        EXPECT_EQ(h.media.log, (Log{"status", "seek", "play"}));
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
        h.media.Advance(300);
        h.media.log.clear();
        h.media.EndPlay(code);
        deliverNotices();
        EXPECT_TRUE(h.media.log.empty());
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
    h.media.Advance(400);

    h.media.log.clear();
    h.form->StartShow();
    EXPECT_EQ(h.media.log, (Log{"close", "open " + a, "status", "play"}));
    EXPECT_EQ(h.media.Position(), 0);

    settings("5", b);
    h.media.Advance(700);
    h.form->StartShow();
    EXPECT_EQ(h.media.OpenName(), b);
    EXPECT_EQ(h.media.Position(), 0);
    EXPECT_TRUE(h.media.Playing());
    // The aborted plays of the earlier devices restart nothing.
    h.media.log.clear();
    deliverNotices();
    EXPECT_TRUE(h.media.log.empty());
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, AFailedOpenAfterAGoodOneLeavesNoMusic)
{
    settings("5", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    settings("5", b);  // not a medium the device can open
    h.form->StartShow();
    EXPECT_FALSE(h.media.IsOpen());
    EXPECT_FALSE(h.form->music->DeviceOpen());
    deliverNotices();
    EXPECT_FALSE(h.media.Playing());
    EXPECT_EQ(h.media.log.back(), "open " + b);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(Music, MusicThatCannotBeOpenedIsSilentAndTheShowGoesOn)
{
    struct Row {
        const char* what;
        std::string ini;
        std::string opened;  // the name given to the device
    };
    const std::string pictures = "picpath=" + folder.pics.string() + "\r\n";
    const std::array rows{
        Row{"key missing", "[canshu]\r\ndaojs=5\r\n" + pictures, "musicpath"},
        Row{"empty", "[canshu]\r\ndaojs=5\r\nmusicpath=\r\n" + pictures, ""},
        Row{"missing file", "[canshu]\r\ndaojs=5\r\nmusicpath=/nowhere/x.mp3\r\n" + pictures, "/nowhere/x.mp3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        folder.writeIni(row.ini);
        WindowHarness h(folder);
        h.form->ShowWindow();
        EXPECT_EQ(h.media.log, Log{"open " + row.opened});
        EXPECT_TRUE(h.prompts.shown.empty());
        EXPECT_EQ(h.form->slideShow.Playlist(), TextList{"one.jpg"});
        EXPECT_EQ(h.form->restartDelaySeconds, 5);
        EXPECT_TRUE(h.form->advanceTimer->Counting());
    }
}

TEST_F(Music, TheSettingsTextNamesTheFileAsUnicode)
{
    // 背景音乐.mp3 in GBK, as the settings dialog stores it.
    folder.writeIni("[canshu]\r\ndaojs=5\r\nmusicpath=" + folder.dir.str() + "/\xB1\xB3\xBE\xB0\xD2\xF4\xC0\xD6.mp3\r\n");
    WindowHarness h(folder);
    const std::string name = (folder.dir / "背景音乐.mp3").string();
    h.media.AddMedium(name, 1000);
    h.form->ShowWindow();
    EXPECT_EQ(h.media.OpenName(), name);
    EXPECT_TRUE(h.media.Playing());
}

TEST_F(Music, ADelayThatIsNoNumberSkipsTheMusic)
{
    settings("soon", a);
    WindowHarness h(folder);
    h.media.AddMedium(a, 1000);
    h.form->ShowWindow();
    EXPECT_TRUE(h.media.log.empty());
    EXPECT_EQ(h.prompts.errors(), std::vector<std::string>{"'soon' is not a valid integer value."});
    EXPECT_TRUE(h.form->isVisible());
}

TEST_F(Music, ClosingTheWindowClosesTheDeviceAndDropsItsNotice)
{
    settings("5", a);
    auto h = std::make_unique<WindowHarness>(folder);
    h->media.AddMedium(a, 1000);
    h->form->ShowWindow();
    h->media.Advance(1000);  // the notice is posted, not handled
    h->form.reset();
    EXPECT_FALSE(h->media.IsOpen());
    h->media.log.clear();
    deliverNotices();
    EXPECT_TRUE(h->media.log.empty());
}

} // namespace
