#include "Errors.h"
#include "JpegFixtures.h"
#include "PicturePrefetcher.h"
#include "PictureView.h"
#include "SlideLayout.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

using namespace std::chrono_literals;

const QSize kArea(320, 240);

// Pictures told apart by their pixels, not only their size.
std::string Photo(int width, int height, std::uint32_t seed, const JpegOptions& options = {})
{
    return EncodeJpeg(PhotoLikePixels(width, height, seed), width, height, options);
}

// Gives the file a modification time of its own, away from any it had.
void SetModifiedSeconds(const std::filesystem::path& file, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

PicturePrefetcher::DisplaySizeFn HalfSize()
{
    return [](int width, int height) { return QSize(width / 2, height / 2); };
}

class PicturePrefetcherTest : public ::testing::Test {
protected:
    TempDir dir;
    // Files here are fresh, so the settle time is left out except where it is the point.
    PicturePrefetcher ahead{0ms};

    std::string file(const std::string& name, const std::string& bytes) const
    {
        WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }
};

} // namespace

TEST_F(PicturePrefetcherTest, APreparedPictureIsExactlyWhatADirectLoadGives)
{
    const std::string exif = ExifWithOrientation(6);
    const std::string paths[] = {
        file("baseline.jpg", Photo(640, 480, 1)),
        file("progressive.jpg", Photo(640, 480, 2, {.progressive = true})),
        file("turned.jpg", Photo(480, 320, 3, {.app1 = &exif})),
    };
    PictureLoader direct;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        ahead.Request(path, kArea, HalfSize());
        const std::optional<PreparedPicture> prepared = ahead.Take(path, kArea);
        ASSERT_TRUE(prepared.has_value());
        const LoadedPicture expected = direct.Load(path, kArea);
        EXPECT_EQ(prepared->picture.width, expected.width);
        EXPECT_EQ(prepared->picture.height, expected.height);
        EXPECT_EQ(prepared->picture.scaleEighths, expected.scaleEighths);
        // Kept: the fit into the area, nothing larger.
        const SlideBounds fit = FitBounds(kArea.width(), kArea.height(), expected.width, expected.height, {}).bounds;
        const QImage fitted = ScaleForDisplay(expected.pixels, QSize(fit.width, fit.height));
        EXPECT_EQ(prepared->picture.pixels, fitted);
        const QSize half(expected.width / 2, expected.height / 2);
        EXPECT_EQ(prepared->display.size(), half);
        EXPECT_EQ(prepared->display, ScaleForDisplay(fitted, half));
    }
}

TEST_F(PicturePrefetcherTest, APreparedPictureIsUsedOnlyWhileItsFileIsTheOneDecoded)
{
    const std::string original = Photo(200, 100, 1);
    struct Row {
        const char* name;
        // Runs after the decode ahead has ended, before the take.
        std::function<void(const std::filesystem::path&)> change;
        bool used;
    };
    const Row rows[] = {
        {"unchanged", [](const auto&) {}, true},
        {"rewritten, same size, another modification time",
            [&](const auto& f) {
                std::string other = Photo(200, 100, 2);
                other.resize(original.size(), '\0');
                WriteFileBytes(f, other);
                SetModifiedSeconds(f, 1'000'000'000);
            },
            false},
        {"rewritten with another size", [](const auto& f) { WriteFileBytes(f, Photo(100, 200, 3)); }, false},
        {"replaced by another file, same size and times",
            [&](const auto& f) {
                struct stat st {};
                ASSERT_EQ(::stat(f.c_str(), &st), 0);
                WriteFileBytes(f.string() + ".new", original);
                const timespec times[2] = {st.st_atim, st.st_mtim};
                ASSERT_EQ(::utimensat(AT_FDCWD, (f.string() + ".new").c_str(), times, 0), 0);
                std::filesystem::rename(f.string() + ".new", f);
            },
            false},
        {"deleted", [](const auto& f) { std::filesystem::remove(f); }, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = file("a.jpg", original);
        SetModifiedSeconds(path, 1'500'000'000);
        ahead.Request(path, kArea, {});
        ahead.WaitUntilIdle();
        r.change(path);
        EXPECT_EQ(ahead.Take(path, kArea).has_value(), r.used);
        // Taken or not, it is gone.
        EXPECT_FALSE(ahead.Take(path, kArea).has_value());
    }
}

TEST_F(PicturePrefetcherTest, NothingIsPreparedForAnotherRequestAFailedDecodeOrAFileJustChanged)
{
    const std::string a = file("a.jpg", Photo(200, 100, 1));
    const std::string b = file("b.jpg", Photo(200, 100, 2));

    // Another path or area than asked for; the prepared picture stays for its own.
    ahead.Request(a, kArea, {});
    EXPECT_FALSE(ahead.Take(b, kArea).has_value());
    EXPECT_FALSE(ahead.Take(a, QSize(100, 100)).has_value());
    EXPECT_TRUE(ahead.Take(a, kArea).has_value());

    // A newer request drops the older one and what it made.
    ahead.Request(a, kArea, {});
    ahead.WaitUntilIdle();
    ahead.Request(b, kArea, {});
    EXPECT_FALSE(ahead.Take(a, kArea).has_value());
    EXPECT_TRUE(ahead.Take(b, kArea).has_value());

    // Decodes that fail give nothing; the load on the GUI thread meets the failure itself.
    const std::string truncated = file("t.jpg", Photo(200, 100, 3).substr(0, 900));
    for (const std::string& path : {truncated, (dir / "missing.jpg").string(), file("x.txt", "text")}) {
        SCOPED_TRACE(path);
        ahead.Request(path, kArea, {});
        EXPECT_FALSE(ahead.Take(path, kArea).has_value());
    }

    // Written just now: a rewrite within the same step of the file times could go
    // unseen, so it is not decoded ahead under the settle time in use.
    PicturePrefetcher settling;
    settling.Request(a, kArea, {});
    EXPECT_FALSE(settling.Take(a, kArea).has_value());
}

TEST_F(PicturePrefetcherTest, BesideALargePictureNoSecondOneIsPreparedAhead)
{
    // A 3000x2000 photo fitted into an area of its size is large; a 200x100 one in kArea is not.
    const QSize largeArea(3000, 2000);
    const std::string largePhoto = Photo(3000, 2000, 7);
    const std::string smallPhoto = Photo(200, 100, 8);
    {
        PictureLoader direct;
        ASSERT_GT(static_cast<std::size_t>(direct.Load(file("probe.jpg", largePhoto), largeArea).pixels.sizeInBytes()),
            PicturePrefetcher::kLargePictureBytes);
        ASSERT_LE(static_cast<std::size_t>(direct.Load(file("probe.jpg", smallPhoto), kArea).pixels.sizeInBytes()),
            PicturePrefetcher::kLargePictureBytes);
    }
    struct Row {
        const char* name;
        bool firstLarge, secondLarge;
        bool secondKept;
    };
    const Row rows[] = {
        {"both small", false, false, true},
        {"a large first", true, false, false},
        {"a large second", false, true, false},
        {"both large", true, true, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto ask = [&](bool large) {
            const std::string path = file("p" + std::to_string(n++) + ".jpg", large ? largePhoto : smallPhoto);
            return PicturePrefetcher::Ahead{path, large ? largeArea : kArea, {}};
        };
        const PicturePrefetcher::Ahead first = ask(row.firstLarge);
        const PicturePrefetcher::Ahead second = ask(row.secondLarge);
        PicturePrefetcher prefetcher{0ms};
        prefetcher.Request({first, second});
        prefetcher.WaitUntilIdle();
        EXPECT_EQ(prefetcher.PreparedCount(), row.secondKept ? 2u : 1u);
        EXPECT_EQ(prefetcher.Take(second.path, second.area).has_value(), row.secondKept);
        // The most likely one is always there.
        EXPECT_TRUE(prefetcher.Take(first.path, first.area).has_value());
    }

    // A large picture held for a file that is no longer the most likely one goes, and the
    // new most likely one is prepared in its place.
    const PicturePrefetcher::Ahead large{file("large.jpg", largePhoto), largeArea, {}};
    const PicturePrefetcher::Ahead small{file("small.jpg", smallPhoto), kArea, {}};
    ahead.Request({large});
    ahead.WaitUntilIdle();
    ASSERT_EQ(ahead.PreparedCount(), 1u);
    ahead.Request({small, large});
    ahead.WaitUntilIdle();
    EXPECT_EQ(ahead.PreparedCount(), 1u);
    EXPECT_FALSE(ahead.Take(large.path, large.area).has_value());
    EXPECT_TRUE(ahead.Take(small.path, small.area).has_value());

    // A load that decodes another file gives up a large picture held ahead first, a small
    // one not; a load that takes what was prepared gives up nothing else.
    const PicturePrefetcher::Ahead other{file("other.jpg", smallPhoto), kArea, {}};
    for (const bool isLarge : {true, false}) {
        const PicturePrefetcher::Ahead& held = isLarge ? large : small;
        SCOPED_TRACE(held.path);
        ahead.Request({held});
        ahead.WaitUntilIdle();
        ASSERT_EQ(ahead.PreparedCount(), 1u);
        EXPECT_FALSE(ahead.Load(other.path, other.area).wasPrepared);
        EXPECT_EQ(ahead.Take(held.path, held.area).has_value(), !isLarge);
    }
    ahead.Request({large, other});
    ahead.WaitUntilIdle();
    EXPECT_TRUE(ahead.Load(large.path, large.area).wasPrepared);
    EXPECT_EQ(ahead.PreparedCount(), 0u);  // the second was never decoded beside it
}

TEST_F(PicturePrefetcherTest, GoingAwayWhileADecodeRunsIsClean)
{
    const std::string big = (dir / "big.jpg").string();
    WritePhotoLikeJpeg(big, 2000, 1400, 4, {.progressive = true});
    ASSERT_TRUE(std::filesystem::exists(big));
    {
        PicturePrefetcher gone{0ms};
        gone.Request(big, QSize(1920, 1080), HalfSize());
    }
    {
        // A picture taken from the worker outlives it, its buffer with it.
        std::optional<PreparedPicture> kept;
        {
            PicturePrefetcher gone{0ms};
            gone.Request(big, QSize(1920, 1080), {});
            kept = gone.Take(big, QSize(1920, 1080));
            gone.Request(big, QSize(960, 540), {});
        }
        ASSERT_TRUE(kept.has_value());
        EXPECT_EQ(kept->picture.width, 2000);
        EXPECT_FALSE(kept->picture.pixels.isNull());
    }
    {
        PictureView view;
        view.SetDecodeAhead(true, 0ms);
        view.PrepareFile(big, HalfSize());
    }
}

TEST(PictureViewAheadTest, ALoadTakesThePreparedPictureAndDrawsWhatADirectLoadDraws)
{
    TempDir dir;
    const std::string a = (dir / "a.jpg").string(), b = (dir / "b.jpg").string();
    WriteFileBytes(a, Photo(640, 400, 1));
    WriteFileBytes(b, Photo(300, 500, 2));
    PictureView view, direct;
    view.SetDecodeAhead(true, 0ms);
    direct.SetDecodeAhead(false);
    for (PictureView* v : {&view, &direct})
        v->resize(200, 125);
    const auto drawnAt = [](int width, int height) { return QSize(width * 125 / 400, height * 125 / 400); };
    // A request reaches the worker from the event loop; the loads below come while its
    // decode may still run.
    const auto eventLoop = [] { QCoreApplication::sendPostedEvents(); };

    view.PrepareFile(a, drawnAt);
    eventLoop();
    view.LoadFromFile(a);
    direct.LoadFromFile(a);
    EXPECT_EQ(view.PreparedPicturesUsed(), 1);
    EXPECT_EQ(view.FilesDecodedHere(), 0);
    EXPECT_EQ(view.Pixels(), direct.Pixels());
    EXPECT_EQ(view.DisplayImage(), direct.DisplayImage());

    // Prepared for another path: this load decodes its file itself.
    view.PrepareFile(a, drawnAt);
    eventLoop();
    view.LoadFromFile(b);
    direct.LoadFromFile(b);
    EXPECT_EQ(view.PreparedPicturesUsed(), 1);
    EXPECT_EQ(view.FilesDecodedHere(), 1);
    EXPECT_EQ(view.Pixels(), direct.Pixels());

    // Prepared for a size the view does not get: the picture is used, the resample made anew.
    view.PrepareFile(a, drawnAt);
    eventLoop();
    view.LoadFromFile(a);
    direct.LoadFromFile(a);
    for (PictureView* v : {&view, &direct})
        v->resize(150, 100);
    EXPECT_EQ(view.PreparedPicturesUsed(), 2);
    EXPECT_EQ(view.DisplayImage().size(), QSize(150, 100));
    EXPECT_EQ(view.DisplayImage(), direct.DisplayImage());

    // A prepared file that went bad: the load fails as a direct one does, the picture stays.
    const qint64 held = view.Pixels().cacheKey();
    view.PrepareFile(b, drawnAt);
    view.WaitForPrepared();
    WriteFileBytes(b, "no longer a picture");
    EXPECT_THROW(view.LoadFromFile(b), PictureError);
    EXPECT_EQ(view.Pixels().cacheKey(), held);
    EXPECT_EQ(view.PreparedPicturesUsed(), 2);
}

namespace {

// A view that notes, at each repaint, whether its worker had already prepared a picture.
class WatchedView final : public PictureView {
public:
    std::vector<std::size_t> preparedAtPaint;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Long enough for a small picture asked for before this repaint to be decoded.
        std::this_thread::sleep_for(150ms);
        preparedAtPaint.push_back(PreparedPictures());
        PictureView::paintEvent(event);
    }
};

} // namespace

// The picture just loaded reaches the screen before the worker starts on the next one.
TEST(PictureViewAheadTest, ARequestMadeAfterALoadGoesToTheWorkerAfterTheRepaint)
{
    TempDir dir;
    const std::string a = (dir / "a.jpg").string(), b = (dir / "b.jpg").string();
    WriteFileBytes(a, Photo(64, 48, 1));
    WriteFileBytes(b, Photo(64, 48, 2));
    WatchedView view;
    view.SetDecodeAhead(true, 0ms);
    view.resize(64, 48);
    view.show();
    QCoreApplication::processEvents();

    view.preparedAtPaint.clear();
    view.LoadFromFile(a);
    view.PrepareFile(b, [](int width, int height) { return QSize(width, height); });
    QCoreApplication::processEvents();
    ASSERT_FALSE(view.preparedAtPaint.empty());
    EXPECT_EQ(view.preparedAtPaint.front(), 0u);
    view.WaitForPrepared();
    EXPECT_EQ(view.PreparedPictures(), 1u);
}
