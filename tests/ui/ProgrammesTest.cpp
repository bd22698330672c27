// Programmes on virtual time, with a wall clock that runs with the manual clock: the switch
// at the minute to another folder's first picture with no black frame between, the music
// kept, changed or stopped, the hours above the programmes, and what follows the folder in
// force.
#include "FakeWallClock.h"
#include "UiTestSupport.h"

#include <QTest>
#include <gtest/gtest.h>

#include <time.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using Log = std::vector<std::string>;
const QColor kBackdrop(1, 0, 6);
// picpath's pictures a, b, c; the lunch folder's x, y.
const QColor kColours[] = {QColor(200, 40, 30), QColor(30, 190, 60), QColor(40, 70, 210)};
const QColor kLunch[] = {QColor(230, 210, 40), QColor(210, 40, 210)};

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 && std::abs(a.blue() - b.blue()) <= 12;
}

// Counts the times the slide is hidden: a hidden slide leaves the window black.
class HideCounter : public QObject {
public:
    int hides = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

class ProgrammesShow : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::filesystem::path lunch = folder.dir / "lunch";
    std::string music = (folder.dir / "music.mp3").string();
    std::string lunchMusic = (folder.dir / "lunch.mp3").string();
    std::unique_ptr<WindowHarness> h;
    std::vector<Slide> slides;
    HideCounter hides;

    void SetUp() override { tzset(); }
    void TearDown() override
    {
        h.reset();
        zone_.reset();
        tzset();
    }

    // picpath with three pictures, the lunch folder with two, a tick every two seconds
    // after the first at three, a restart five seconds after a change, then the sections.
    void start(const std::string& sections, std::chrono::system_clock::time_point wallStart, const char* order = "正序")
    {
        for (int i = 0; i < 3; ++i)
            WriteFileBytes(folder.pics / (std::string(1, static_cast<char>('a' + i)) + ".jpg"),
                MakeJpeg(320, 240, kColours[i].red(), kColours[i].green(), kColours[i].blue()));
        std::filesystem::create_directories(lunch);
        for (int i = 0; i < 2; ++i)
            WriteFileBytes(lunch / (std::string(1, static_cast<char>('x' + i)) + ".jpg"),
                MakeJpeg(320, 240, kLunch[i].red(), kLunch[i].green(), kLunch[i].blue()));
        folder.writeSettings(order, "5", "2", nullptr, music.c_str());
        WriteFileBytes(folder.dir / "opt.ini", ReadFileBytes(folder.dir / "opt.ini") + sections);
        ASSERT_TRUE(std::filesystem::exists(lunch / "y.jpg"));
        h = std::make_unique<WindowHarness>(folder, nullptr, nullptr, wallStart);
        h->media.AddMedium(music, 10'000);
        h->media.AddMedium(lunchMusic, 10'000);
        QObject::connect(h->show.get(), &SlideShow::slideChanged, h->show.get(), [this](const Slide& s) { slides.push_back(s); });
        h->form->slideView->installEventFilter(&hides);
        h->form->ShowWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(h->form.get()));
    }
    void advance(std::uint64_t ms) { h->clock.advance(ms); }
    void advanceTo(std::chrono::system_clock::time_point wall)
    {
        advance(static_cast<std::uint64_t>((wall - h->wall.Now()) / std::chrono::milliseconds(1)));
    }
    FakeMediaDevice& media()
    {
        EXPECT_TRUE(h->settleMusic());
        return h->media;
    }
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
    std::vector<std::string> slidePaths() const
    {
        std::vector<std::string> paths;
        for (const Slide& s : slides)
            paths.push_back(s.path);
        return paths;
    }
    std::string at(const std::filesystem::path& dir, const char* name) const { return dir.string() + "/" + name; }

private:
    std::optional<ScopedEnv> zone_{std::in_place, "TZ", "UTC"};
};

} // namespace

TEST_F(ProgrammesShow, AtTheMinuteTheProgrammesFirstPictureReplacesThePictureOnShowAndItsMusicPlays)
{
    start("[jiemu]\r\nwucan=meitian 12:00-12:02 | " + lunch.string() + " | " + lunchMusic + "\r\n", Monday(11, 59, 52));
    EXPECT_EQ(h->show->ProgrammeName(), "canshu");
    EXPECT_TRUE(media().Playing());
    advance(7'999);  // ticks at 3, 5 and 7 s: 11:59:59.999
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    EXPECT_TRUE(near(centre(), kColours[2]));
    media().ClearLog();
    slides.clear();

    advance(1);  // 12:00
    ShowSnapshot s = h->show->Snapshot();
    EXPECT_EQ(s.programme, "wucan");
    EXPECT_EQ(s.folder, lunch.string());
    EXPECT_EQ(s.cursor, 0);
    // One picture shown at the switch, the programme's first, into a slide never hidden.
    EXPECT_EQ(slidePaths(), (Log{at(lunch, "x.jpg")}));
    EXPECT_EQ(hides.hides, 0);
    EXPECT_TRUE(near(centre(), kLunch[0]));
    EXPECT_EQ(media().Log(), (Log{"close", "open " + lunchMusic, "status", "play"}));
    EXPECT_EQ(media().Position(), 0);
    EXPECT_EQ(s.musicFile, lunchMusic);
    // The first picture stays a whole interval.
    advance(1'999);
    EXPECT_EQ(h->show->Snapshot().cursor, 0);
    advance(1);
    EXPECT_EQ(h->show->Snapshot().cursor, 1);
    EXPECT_TRUE(near(centre(), kLunch[1]));

    // The remote's restart and Escape's start over take the folder in force.
    h->show->Do(Command{CommandKind::Restart});
    EXPECT_EQ(h->show->Snapshot().folder, lunch.string());
    EXPECT_TRUE(near(centre(), kLunch[0]));
    QTest::keyClick(h->form.get(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h->form.get()));
    EXPECT_EQ(h->show->Snapshot().folder, lunch.string());
    EXPECT_EQ(h->show->Snapshot().playlist, (TextList{"x.jpg", "y.jpg"}));
    EXPECT_EQ(h->show->Snapshot().musicFile, lunchMusic);

    // 12:02: back on picpath and musicpath, each from its beginning.
    advanceTo(Monday(12, 2) - std::chrono::milliseconds(1));
    EXPECT_EQ(h->show->Snapshot().programme, "wucan");
    media().ClearLog();
    slides.clear();
    const int hidesBefore = hides.hides;
    advance(1);
    s = h->show->Snapshot();
    EXPECT_EQ(s.programme, "canshu");
    EXPECT_EQ(s.folder, folder.pics.string());
    EXPECT_EQ(s.cursor, 0);
    // A tick due at the same moment may show the old folder's next picture first.
    ASSERT_FALSE(slides.empty());
    EXPECT_EQ(slides.back().path, at(folder.pics, "a.jpg"));
    for (const Slide& slide : slides)
        EXPECT_TRUE(slide.inPlaylist) << slide.path;
    EXPECT_EQ(hides.hides, hidesBefore);
    EXPECT_TRUE(near(centre(), kColours[0]));
    EXPECT_EQ(media().Log(), (Log{"close", "open " + music, "status", "play"}));
}

TEST_F(ProgrammesShow, TheSameMusicPlaysOnAnEmptyMusicPartStopsItAndTheFirstPictureFollowsTheOrder)
{
    // Backward: a programme starts from its folder's last name.
    start("[jiemu]\r\nwucan=meitian 12:00-12:01 | " + lunch.string() +
              "\r\nxiawu=meitian 12:01-12:03 | " + folder.pics.string() + " |\r\n",
        Monday(11, 59, 55), "逆序");
    EXPECT_TRUE(media().Playing());
    media().ClearLog();
    advance(5'000);  // 12:00
    EXPECT_EQ(h->show->Snapshot().programme, "wucan");
    EXPECT_EQ(h->show->Snapshot().cursor, 1);
    EXPECT_TRUE(near(centre(), kLunch[1]));
    EXPECT_EQ(media().Log(), Log{}) << "musicpath is the music in force still";
    EXPECT_TRUE(media().Playing());
    advance(60'000);  // 12:01
    EXPECT_EQ(h->show->Snapshot().programme, "xiawu");
    EXPECT_EQ(h->show->Snapshot().cursor, 2);
    EXPECT_TRUE(near(centre(), kColours[2]));
    EXPECT_EQ(media().Log(), (Log{"close"}));
    EXPECT_FALSE(media().Playing());
    EXPECT_EQ(h->show->MusicText(), "off");
}

TEST_F(ProgrammesShow, ClosedIsDarkWhateverTheProgrammeAndAtOpeningTheProgrammeInForceShows)
{
    // Closed until 12:01; a dated programme beats the every-day one from 12:03 and its
    // folder is missing, which is the folder failure of today.
    const std::string missing = (folder.dir / "missing").string();
    start("[yingye]\r\nmeitian=12:01-20:00\r\n[jiemu]\r\nwucan=meitian 12:00-12:05 | " + lunch.string() + " | " + lunchMusic +
              "\r\ntian=2024-06-03 12:03-12:04 | " + missing + "\r\n",
        Monday(11, 59, 55));
    ASSERT_FALSE(h->show->IsOpen());
    EXPECT_TRUE(allBackdrop());
    advance(5'000);  // 12:00, still closed
    EXPECT_EQ(h->show->Snapshot().programme, "wucan");
    EXPECT_EQ(h->show->Snapshot().folder, lunch.string());
    EXPECT_TRUE(allBackdrop());
    EXPECT_FALSE(media().Playing());
    slides.clear();
    advance(60'000);  // 12:01: open, on the programme's first picture and music
    ASSERT_TRUE(h->show->IsOpen());
    EXPECT_EQ(slidePaths(), (Log{at(lunch, "x.jpg")}));
    EXPECT_TRUE(near(centre(), kLunch[0]));
    EXPECT_TRUE(media().Playing());
    EXPECT_EQ(h->show->Snapshot().musicFile, lunchMusic);

    // The folder watch follows the folder in force: a new picture in it restarts the show.
    WriteFileBytes(lunch / "z.jpg", MakeJpeg(320, 240));
    advance(15'000);
    EXPECT_EQ(h->show->Snapshot().playlist, (TextList{"x.jpg", "y.jpg", "z.jpg"}));

    advanceTo(Monday(12, 3));
    EXPECT_EQ(h->show->Snapshot().programme, "tian");
    EXPECT_TRUE(h->show->FolderFailing());
    EXPECT_TRUE(h->show->Snapshot().playlist.empty());
    EXPECT_EQ(h->show->Snapshot().musicFile, music);
    advance(60'000);  // 12:04: back on wucan's folder
    EXPECT_EQ(h->show->Snapshot().programme, "wucan");
    EXPECT_FALSE(h->show->FolderFailing());
    EXPECT_TRUE(near(centre(), kLunch[0]));
    int told = 0;
    for (const std::string& line : h->failureLines())
        told += line.find(missing) != std::string::npos;
    EXPECT_EQ(told, 1) << testing::PrintToString(h->failureLines());
}

namespace {

// guodu fades the pictures a programme's switch brings, in the open and at an opening
// after a switch in the dark.
TEST_F(ProgrammesShow, TheSwitchAndTheOpeningCarryTheFade)
{
    start("[xiaoguo]\r\nguodu=2\r\n[yingye]\r\nmeitian=12:01-20:00\r\n[jiemu]\r\nwucan=meitian 12:00-12:03 | " +
            lunch.string() + "\r\nye=meitian 12:03-12:05 | " + folder.pics.string() + "\r\n",
        Monday(11, 59, 55));
    advance(5'000);  // 12:00: the switch in the dark shows nothing
    EXPECT_TRUE(slides.empty());
    advance(60'000);  // 12:01: open on the programme's first picture
    ASSERT_EQ(slides.size(), 1u);
    EXPECT_EQ(slides[0].path, at(lunch, "x.jpg"));
    EXPECT_EQ(slides[0].fadeSeconds, 2);
    advanceTo(Monday(12, 2, 59));
    slides.clear();
    advance(1'000);  // 12:03: the switch in the open
    ASSERT_FALSE(slides.empty());
    EXPECT_EQ(slides[0].path, at(folder.pics, "a.jpg"));
    EXPECT_EQ(slides[0].fadeSeconds, 2);
}

} // namespace
