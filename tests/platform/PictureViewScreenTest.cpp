/*
 * Checks when a picture view decodes its file anew after the primary screen has changed. The
 * fixture writes a wide JPEG, loads it while the screen is 800x600 and confirms the size it is
 * held at; each test then changes the screen and asks the view to read again. The outcome is
 * judged by the returned flag, the view's count of repeated reads and the size of the pixels held.
 * The tests share one application screen, so its first geometry is put back after each of them.
 */
#include "JpegFixtures.h"
#include "PictureView.h"
#include "ScreenChanges.h"
#include "TempDir.h"

#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr int kPictureWidth = 2400;
constexpr int kPictureHeight = 600;

const std::string& WidePicture()
{
    // Encoded on the first call only, since the picture is written out again before every case.
    static const std::string bytes =
        EncodeJpeg(PhotoLikePixels(kPictureWidth, kPictureHeight, 7), kPictureWidth, kPictureHeight);
    return bytes;
}

// A picture on show, read for the screen as it was; then the screen changes.
class PictureViewScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
        ShowPicture();
    }
    void ShowPicture()
    {
        // The screen is set before the load because the picture is fitted into it: 2400x600 into
        // 800x600 is limited by the width, a factor of 1/3, which gives 800x200.
        ChangeScreenGeometry(primary, QRect(0, 0, 800, 600));
        WriteFileBytes(file, WidePicture());
        view->LoadFromFile(file.string());
        // Held at its fit into the screen.
        ASSERT_EQ(view->Pixels().size(), QSize(800, 200));
    }
    void TearDown() override { ChangeScreenGeometry(primary, original); }

    QScreen* primary = QGuiApplication::primaryScreen();
    // Taken while the fixture is constructed, so before SetUp changes the geometry.
    const QRect original = primary->geometry();
    TempDir dir;
    const std::filesystem::path file = dir / "wide.jpg";
    QWidget window;
    PictureView* view = new PictureView(&window);
};

TEST_F(PictureViewScreenTest, ThePictureOnShowIsReadAgainForAScreenOfAnotherSize)
{
    enum class FileThen { Same, Rewritten, Removed };
    struct Case {
        const char* what;
        QRect screen;
        FileThen fileThen;
        bool readAgain;
        QSize pixels;
    };
    // The width limits the fit on both new sizes: 1920/2400 is 0.8, so 600 rows become 480;
    // 600/2400 is 0.25, so they become 150.
    const std::array cases = {
        Case{"the screen grew", QRect(0, 0, 1920, 1080), FileThen::Same, true, QSize(1920, 480)},
        Case{"the screen turned", QRect(0, 0, 600, 800), FileThen::Same, true, QSize(600, 150)},
        Case{"the same size elsewhere", QRect(800, 0, 800, 600), FileThen::Same, false, QSize(800, 200)},
        // Another picture under the name is not shown without a step: the old one stays.
        Case{"the file was rewritten", QRect(0, 0, 1920, 1080), FileThen::Rewritten, false, QSize(800, 200)},
        Case{"the file is gone", QRect(0, 0, 1920, 1080), FileThen::Removed, false, QSize(800, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back the file and the 800x600 screen, so a case that removed or rewrote the file
        // leaves nothing to the next.
        ShowPicture();
        // The count runs on over the cases, so only its growth is compared.
        const int readBefore = view->FilesReadAgain();
        // Twice as high as the first picture: had the view taken it, PictureHeight would be 1200
        // below, not 600.
        if (c.fileThen == FileThen::Rewritten)
            WriteFileBytes(file, EncodeJpeg(PhotoLikePixels(kPictureWidth, 1200, 8), kPictureWidth, 1200));
        if (c.fileThen == FileThen::Removed)
            std::filesystem::remove(file);
        ChangeScreenGeometry(primary, c.screen);

        EXPECT_EQ(view->ReadAgainForScreen(), c.readAgain);
        EXPECT_EQ(view->FilesReadAgain() - readBefore, c.readAgain ? 1 : 0);
        EXPECT_EQ(view->Pixels().size(), c.pixels);
        EXPECT_EQ(view->PictureWidth(), kPictureWidth);
        EXPECT_EQ(view->PictureHeight(), kPictureHeight);
        EXPECT_FALSE(view->ReadAgainForScreen()) << "read for this screen already, or left as it is";
    }
}

TEST_F(PictureViewScreenTest, APictureNotFromAFileIsNotReadAgain)
{
    view->SetPicture(QImage(100, 50, QImage::Format_RGB32));
    ChangeScreenGeometry(primary, QRect(0, 0, 1920, 1080));
    EXPECT_FALSE(view->ReadAgainForScreen());
    EXPECT_EQ(view->Pixels().size(), QSize(100, 50));
}

} // namespace
