// The slide show with both neighbours of the picture on show decoded ahead: what is shown
// stays what a load at the step gives, and ticks and keys either way take a prepared
// picture, as do the first tick after start-up and after the show restarts.
#include "UiTestSupport.h"

#include <QColor>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <string>

using namespace lumivane;
using namespace lumivane::test;
using namespace std::chrono_literals;

namespace {

constexpr std::array kSizes = {QSize(40, 30), QSize(30, 60), QSize(80, 20)};  // a.jpg, b.jpg, c.jpg

class DecodeAheadTest : public ::testing::Test {
protected:
    ProgramFolder folder;

    void SetUp() override
    {
        for (std::size_t i = 0; i < kSizes.size(); ++i)
            folder.addPicture(std::string(1, static_cast<char>('a' + i)) + ".jpg", kSizes[i].width(), kSizes[i].height());
    }

    // The main window, shown, with decoding ahead for files however fresh (these were just written).
    static void Start(WindowHarness& h)
    {
        h.form->slideView->SetDecodeAhead(true, 0ms);
        h.form->ShowWindow();
    }

    static QSize Shown(const WindowHarness& h) { return {h.form->slideView->PictureWidth(), h.form->slideView->PictureHeight()}; }
    static QColor ShownColour(const WindowHarness& h)
    {
        const QImage& pixels = h.form->slideView->Pixels();
        return pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
    }
};

} // namespace

TEST_F(DecodeAheadTest, TicksInEitherOrderTakeThePictureDecodedAhead)
{
    struct Row {
        const char* order;
        std::array<int, 4> shown;  // indexes into kSizes, tick by tick
    };
    for (const Row& r : {Row{"正序", {0, 1, 2, 0}}, Row{"逆序", {2, 1, 0, 2}}}) {
        SCOPED_TRACE(r.order);
        folder.writeSettings(r.order, "1000", "1");
        WindowHarness h(folder);
        Start(h);
        for (std::size_t tick = 0; tick < r.shown.size(); ++tick) {
            h.clock.advance(tick == 0 ? 3000 : 1000);
            EXPECT_EQ(Shown(h), kSizes[r.shown[tick]]);
            // The first tick's picture was decoded while the window came up.
            EXPECT_EQ(h.form->slideView->FilesDecodedHere(), 0);
            EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), static_cast<int>(tick) + 1);
        }
    }
}

TEST_F(DecodeAheadTest, KeysWithAndAgainstTheOrderTakeAPreparedPicture)
{
    struct Press {
        int key;
        int shown;  // index into kSizes
    };
    for (const char* order : {"正序", "逆序"}) {
        SCOPED_TRACE(order);
        folder.writeSettings(order, "1000", "1");
        WindowHarness h(folder);
        Start(h);
        h.clock.advance(3000);
        const int first = Shown(h) == kSizes[0] ? 0 : 2;
        const auto at = [&](int step) { return ((first + step) % 3 + 3) % 3; };
        // Left, F1, Right, F2, each pressed again at once and with a modifier held.
        const Press presses[] = {{Qt::Key_Left, at(-1)}, {Qt::Key_Left, at(-2)}, {Qt::Key_F1, at(-3)}, {Qt::Key_Right, at(-2)},
            {Qt::Key_F2, at(-1)}, {Qt::Key_Right, at(0)}, {Qt::Key_Right, at(1)}, {Qt::Key_Left, at(0)}};
        for (const Press& p : presses) {
            h.form->slideView->WaitForPrepared();  // the time a hand takes between presses
            const int used = h.form->slideView->PreparedPicturesUsed();
            h.form->HandleKeyDown(p.key);
            EXPECT_EQ(Shown(h), kSizes[p.shown]);
            EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), used + 1);
            EXPECT_LE(h.form->slideView->PreparedPictures(), 2u);
        }
        EXPECT_EQ(h.form->slideView->FilesDecodedHere(), 0);
        h.form->slideView->WaitForPrepared();
        EXPECT_EQ(h.form->slideView->PreparedPictures(), 2u);
        EXPECT_EQ(h.form->slideView->MostPreparedPictures(), 2u);
    }
}

TEST_F(DecodeAheadTest, TheFirstTickAfterTheShowRestartsTakesAPreparedPicture)
{
    struct Row {
        const char* order;
        int key;  // 0: the tick
        int shown;
    };
    const Row rows[] = {
        {"正序", 0, 0}, {"逆序", 0, 2}, {"正序", Qt::Key_Left, 2}, {"正序", Qt::Key_Right, 0}, {"逆序", Qt::Key_Right, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.order) + " key " + std::to_string(r.key));
        folder.writeSettings(r.order, "1000", "1");
        WindowHarness h(folder);
        Start(h);
        h.clock.advance(3000);
        h.clock.advance(1000);  // the cursor stands at an inner entry
        h.show->Rescan();  // the same list, from the same folder
        ASSERT_EQ(h.show->Snapshot().rescanList, h.show->Snapshot().playlist);
        h.show->Restart();  // the folder watch replaces the playlist
        // The step comes a while after the restart; the worker's decode runs on real time.
        h.form->slideView->WaitForPrepared();
        const int used = h.form->slideView->PreparedPicturesUsed();
        if (r.key == 0)
            h.clock.advance(1000);
        else
            h.form->HandleKeyDown(r.key);
        EXPECT_EQ(Shown(h), kSizes[r.shown]);
        EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), used + 1);
        EXPECT_EQ(h.form->slideView->FilesDecodedHere(), 0);
    }
}

TEST_F(DecodeAheadTest, AFileReplacedAfterItWasDecodedAheadForAKeyShowsItsNewContent)
{
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    Start(h);
    h.clock.advance(3000);
    ASSERT_EQ(Shown(h), kSizes[0]);
    h.form->slideView->WaitForPrepared();  // b.jpg ahead, c.jpg the other way
    std::string other = MakeJpeg(50, 50, 20, 220, 20);
    WriteFileBytes(folder.pics / "c.jpg", other);
    h.form->HandleKeyDown(Qt::Key_Left);
    EXPECT_EQ(Shown(h), QSize(50, 50));
    EXPECT_EQ(h.form->slideView->FilesDecodedHere(), 1);
}

TEST_F(DecodeAheadTest, AFileReplacedAfterItWasDecodedAheadShowsItsNewContent)
{
    // Same size in bytes for every version: JPEG data ends at its end marker, padding
    // after it is never read.
    const auto write = [&](QSize size, QColor colour, std::time_t modifiedSeconds) {
        std::string bytes = MakeJpeg(size.width(), size.height(), static_cast<unsigned char>(colour.red()),
            static_cast<unsigned char>(colour.green()), static_cast<unsigned char>(colour.blue()));
        ASSERT_LT(bytes.size(), 4096u);
        bytes.resize(4096, '\0');
        WriteFileBytes(folder.pics / "a.jpg", bytes);
        const timespec times[2] = {{modifiedSeconds, 0}, {modifiedSeconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder.pics / "a.jpg").c_str(), times, 0), 0);
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
    };
    const QColor red(220, 20, 20), green(20, 220, 20), blue(20, 20, 220);
    write(QSize(40, 30), red, 1'500'000'000);
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    Start(h);
    h.clock.advance(3000);
    ASSERT_EQ(Shown(h), QSize(40, 30));
    folder.writeSettings("next", "1000", "1");  // from now on every tick reloads a.jpg
    h.clock.advance(1000);
    ASSERT_TRUE(near(ShownColour(h), red));

    struct Row {
        const char* name;
        QSize size;
        QColor colour;
        std::time_t modifiedSeconds;
    };
    const Row rows[] = {
        {"same size, another modification time", {40, 30}, green, 1'500'000'100},
        {"another picture size", {30, 40}, blue, 1'500'000'200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        h.form->slideView->WaitForPrepared();  // the old content is decoded ahead
        write(r.size, r.colour, r.modifiedSeconds);
        const int used = h.form->slideView->PreparedPicturesUsed();
        h.clock.advance(1000);
        EXPECT_EQ(Shown(h), r.size);
        EXPECT_TRUE(near(ShownColour(h), r.colour));
        EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), used);
        h.clock.advance(1000);  // unchanged since: decoded ahead, and the same
        EXPECT_EQ(Shown(h), r.size);
        EXPECT_TRUE(near(ShownColour(h), r.colour));
        EXPECT_EQ(h.form->slideView->PreparedPicturesUsed(), used + 1);
    }
}

TEST_F(DecodeAheadTest, ClosingWhileTheNextPictureIsBeingDecodedIsClean)
{
    WriteFileBytes(folder.pics / "b.jpg", MakeJpeg(4000, 3000));
    folder.writeSettings("正序", "1000", "1");
    WindowHarness h(folder);
    Start(h);
    h.clock.advance(3000);  // shows a.jpg and starts on b.jpg
    EXPECT_EQ(Shown(h), kSizes[0]);
    h.form.reset();
}
