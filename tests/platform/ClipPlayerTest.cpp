// The real clip player on clips GStreamer makes for the test: the frames it hands over
// (their colour and their fitted size), the end of a play, a clip made ready ahead, a stop,
// and the files it must refuse.
#include "ClipFormats.h"
#include "ClipFixtures.h"
#include "ClipPlayer.h"
#include "HeapSettings.h"
#include "TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

struct Seen {
    std::vector<ClipFrame> frames;
    int ended = 0;
    std::vector<std::string> failures;
};

// Bounds for the tests of plays, which are not about the bounds: a machine running the
// tests under a sanitizer, with others beside, can starve a preroll for seconds.
constexpr ClipWaitBounds kPatient{std::chrono::seconds(20), std::chrono::seconds(30)};

class ClipPlayerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<ClipPlayer> player;
    Seen seen;

    void SetUp() override { usePlayer(kPatient); }

    void usePlayer(ClipWaitBounds bounds)
    {
        player = MakeGstClipPlayer(bounds);
        player->onFrame = [this](const ClipFrame& frame) { seen.frames.push_back(frame); };
        player->onEnded = [this] { ++seen.ended; };
        player->onFailed = [this](const std::string& reason) { seen.failures.push_back(reason); };
    }

    std::string clip(const std::string& name, const ClipSpec& spec)
    {
        const std::filesystem::path file = dir / name;
        EXPECT_TRUE(MakeClip(file, spec)) << name;
        EXPECT_TRUE(std::filesystem::exists(file)) << name;
        return file.string();
    }

    bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    bool finished() const { return seen.ended > 0 || !seen.failures.empty(); }
};

// The colour of the frame's centre, as 0xRRGGBB.
unsigned CentreColour(const QImage& image)
{
    return image.pixel(image.width() / 2, image.height() / 2) & 0xffffffu;
}

// Each channel within a codec's rounding of the colour asked for.
bool NearColour(unsigned got, unsigned want)
{
    for (int shift : {0, 8, 16}) {
        const int a = static_cast<int>((got >> shift) & 0xff);
        const int b = static_cast<int>((want >> shift) & 0xff);
        if (std::abs(a - b) > 24)
            return false;
    }
    return true;
}

// First in the file: GStreamer, once set up, stays so for the process.
TEST(ClipPlayerStartTest, GStreamerIsSetUpByTheFirstClipNotByMakingThePlayer)
{
    if (gst_is_initialized())
        GTEST_SKIP() << "GStreamer was set up before, by another test in this process";
    std::unique_ptr<ClipPlayer> player = MakeGstClipPlayer(kPatient);
    EXPECT_FALSE(gst_is_initialized());
    TempDir dir;
    player->Prepare((dir / "none.mp4").string(), QSize(64, 48), false);
    EXPECT_TRUE(gst_is_initialized());
}

TEST(ClipFormatsTest, TheFiveKindsAreClipsAndPlayedWithTheDecodersOfThisMachine)
{
    for (const char* name : {"a.mp4", "b.M4V", "/x.y/c.mov", "d.MKV", "e.webm"})
        EXPECT_TRUE(IsClipName(name)) << name;
    for (const char* name : {"a.jpg", "mp4", "dir.mp4/picture", "a.mp4.png", "a.avi"})
        EXPECT_FALSE(IsClipName(name)) << name;
    // The test machine has qtdemux, matroskademux and libav's decoders.
    for (const char* extension : {"mp4", "m4v", "mov", "mkv", "webm"})
        EXPECT_TRUE(PlaysClipExtension(extension)) << extension;
    EXPECT_FALSE(PlaysClipExtension("avi"));
}

TEST_F(ClipPlayerTest, PlaysEachContainerFromItsFirstFrameToItsEndInItsColourFitted)
{
    struct Case {
        const char* kind;
        int width, height;
        unsigned argb;
        QSize area, fitted;
    };
    constexpr std::array cases{
        Case{"mp4", 320, 240, 0xff00ff00, {640, 360}, {480, 360}},
        Case{"mkv", 320, 180, 0xffff0000, {400, 400}, {400, 225}},
        Case{"webm", 160, 120, 0xff0000ff, {160, 120}, {160, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        seen = {};
        const std::string file = clip(std::string("clip.") + c.kind, {c.width, c.height, 15, 30, c.argb, c.kind, false});
        player->Play(file, c.area, false);
        ASSERT_TRUE(runUntil([this] { return finished(); }));
        EXPECT_TRUE(seen.failures.empty()) << (seen.failures.empty() ? "" : seen.failures.front());
        EXPECT_EQ(seen.ended, 1);
        EXPECT_FALSE(player->Playing());
        ASSERT_GE(seen.frames.size(), 2u);
        EXPECT_TRUE(seen.frames.front().first);
        for (const ClipFrame& frame : seen.frames) {
            EXPECT_EQ(frame.image.size(), c.fitted);
            EXPECT_EQ(frame.clipSize, QSize(c.width, c.height));
            EXPECT_TRUE(NearColour(CentreColour(frame.image), c.argb & 0xffffffu))
                << std::hex << CentreColour(frame.image);
        }
    }
}

TEST_F(ClipPlayerTest, AClipMadeReadyAheadHandsItsFirstFrameOverInPlay)
{
    const std::string file = clip("ready.mp4", {320, 240, 30, 30, 0xff00ff00, "mp4", false});
    player->Prepare(file, QSize(320, 240), false);
    // Made ready: opened and paused on its first frame, nothing handed over yet.
    ASSERT_TRUE(runUntil([&] { return player->IsReady(file, QSize(320, 240), false); }));
    EXPECT_FALSE(player->IsReady(file, QSize(320, 240), true));
    EXPECT_FALSE(player->IsReady(file, QSize(160, 120), false));
    EXPECT_TRUE(seen.frames.empty());
    player->Play(file, QSize(320, 240), false);
    ASSERT_EQ(seen.frames.size(), 1u);
    EXPECT_TRUE(seen.frames.front().first);
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    EXPECT_EQ(seen.ended, 1);
}

TEST_F(ClipPlayerTest, AClipMadeReadyForAnotherSizeIsOpenedAgainAtPlay)
{
    const std::string file = clip("ready.mp4", {320, 240, 10, 30, 0xff00ff00, "mp4", false});
    player->Prepare(file, QSize(320, 240), false);
    player->Play(file, QSize(160, 120), false);
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    ASSERT_FALSE(seen.frames.empty());
    EXPECT_EQ(seen.frames.front().image.size(), QSize(160, 120));
}

// Threads of this process now.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

TEST_F(ClipPlayerTest, ClipsMadeReadyButNotPlayedAreLetGoWithTheirThreads)
{
    const std::string other = clip("other.mp4", {320, 240, 10, 30, 0xffff0000, "mp4", false});
    const std::string played = clip("played.mp4", {320, 240, 5, 30, 0xff00ff00, "mp4", false});
    // One round first: GStreamer's own threads (its task pool) are made once.
    player->Prepare(other, QSize(320, 240), false);
    player->Play(played, QSize(320, 240), false);
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    const std::size_t before = ThreadCount();
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        seen = {};
        player->Prepare(other, QSize(320, 240), false);
        runUntil([] { return false; }, 200);
        player->Play(played, QSize(320, 240), false);
        ASSERT_TRUE(runUntil([this] { return finished(); }));
        EXPECT_EQ(seen.ended, 1);
    }
    // Each clip's thread and its pipeline's streaming threads end with it.
    runUntil([&] { return ThreadCount() <= before + 2; }, 3000);
    EXPECT_LE(ThreadCount(), before + 2);
}

// Page faults of this process so far (a page of memory touched for the first time).
long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A clip whose decoded frames are larger than the heap's mapping threshold, played under
// the program's heap: once the play is under way each frame reuses memory (no fresh
// mapping of a frame's size to fault in per frame), and the decoder runs a bounded number
// of threads whatever the machine's core count.
TEST_F(ClipPlayerTest, ALargeClipPlaysOnRecycledMemoryWithBoundedDecoderThreads)
{
    SetUpHeap();
    constexpr int kWidth = 1280;
    constexpr int kHeight = 720;
    constexpr int kFrames = 90;
    const std::string file = clip("large.mp4", {kWidth, kHeight, kFrames, 30, 0xff00ff00, "mp4", false});
    // One play first: GStreamer's own threads and the libraries' first use.
    player->Play(file, QSize(kWidth, kHeight), false);
    ASSERT_TRUE(runUntil([this] { return finished(); }, 30000));
    runUntil([] { return false; }, 300);
    const std::size_t idleThreads = ThreadCount();

    seen = {};
    player->Play(file, QSize(kWidth, kHeight), false);
    ASSERT_TRUE(runUntil([this] { return seen.frames.size() >= 20 || finished(); }, 30000));
    // The frames held by the test would be memory of their own.
    seen.frames.clear();
    const std::size_t playingThreads = ThreadCount();
    const long faultsBefore = PageFaults();
    std::size_t framesAfter = 0;
    ASSERT_TRUE(runUntil([&] {
        framesAfter += seen.frames.size();
        seen.frames.clear();
        return finished();
    }, 30000));
    const long faults = PageFaults() - faultsBefore;
    EXPECT_EQ(seen.ended, 1);
    ASSERT_GE(framesAfter, 30u);
    const long framePages = kWidth * kHeight * 3 / 2 / 4096;
    EXPECT_LT(faults / static_cast<long>(framesAfter), framePages / 4)
        << faults << " page faults over " << framesAfter << " frames";
    // The decoder's four frame threads and a few of the pipeline's own; where the cores are
    // many, the decoder alone would run one a core.
    EXPECT_LE(playingThreads, idleThreads + 8) << "idle " << idleThreads << ", playing " << playingThreads;
}

TEST_F(ClipPlayerTest, AStoppedPlayTellsNothingMoreAndItsLastFrameStaysValid)
{
    const std::string file = clip("long.mp4", {320, 240, 150, 30, 0xffff0000, "mp4", false});
    player->Play(file, QSize(320, 240), false);
    ASSERT_TRUE(runUntil([this] { return seen.frames.size() >= 3; }));
    player->Stop();
    EXPECT_FALSE(player->Playing());
    const QImage last = seen.frames.back().image;
    const std::size_t frames = seen.frames.size();
    QDeadlineTimer after(1500);
    while (!after.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(seen.frames.size(), frames);
    EXPECT_EQ(seen.ended, 0);
    EXPECT_TRUE(seen.failures.empty());
    EXPECT_TRUE(NearColour(CentreColour(last), 0xff0000));
}

TEST_F(ClipPlayerTest, APlayTakesThePlaceOfTheOneBefore)
{
    const std::string red = clip("red.mp4", {320, 240, 150, 30, 0xffff0000, "mp4", false});
    const std::string blue = clip("blue.mp4", {320, 240, 10, 30, 0xff0000ff, "mp4", false});
    player->Play(red, QSize(320, 240), false);
    ASSERT_TRUE(runUntil([this] { return seen.frames.size() >= 2; }));
    player->Play(blue, QSize(320, 240), false);
    const std::size_t redFrames = seen.frames.size();
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    EXPECT_EQ(seen.ended, 1);
    ASSERT_GT(seen.frames.size(), redFrames);
    for (std::size_t i = redFrames; i < seen.frames.size(); ++i)
        EXPECT_TRUE(NearColour(CentreColour(seen.frames[i].image), 0x0000ff)) << i;
}

TEST_F(ClipPlayerTest, FilesWithoutPlayableVideoFailOnceWithoutFrames)
{
    const std::string good = clip("good.mp4", {320, 240, 30, 30, 0xff00ff00, "mp4", false});
    const std::string goodBytes = ReadFileBytes(good);
    ASSERT_GT(goodBytes.size(), 1000u);
    // The codec's name in the sample description changed: a codec nobody has.
    std::string unknownCodec = goodBytes;
    const std::size_t avc1 = unknownCodec.find("avc1");
    ASSERT_NE(avc1, std::string::npos);
    unknownCodec.replace(avc1, 4, "qqzz");
    WriteFileBytes(dir / "unknown.mp4", unknownCodec);
    // mp4mux writes the index at the end: the first half has none.
    WriteFileBytes(dir / "truncated.mp4", goodBytes.substr(0, goodBytes.size() / 2));
    WriteFileBytes(dir / "garbage.mp4", std::string(4096, '\x5a'));
    WriteFileBytes(dir / "empty.mp4", "");
    clip("audio.mp4", {320, 240, 30, 30, 0, "audio", false});

    for (const char* name : {"unknown.mp4", "truncated.mp4", "garbage.mp4", "empty.mp4", "audio.mp4", "missing.mp4"}) {
        SCOPED_TRACE(name);
        seen = {};
        player->Play((dir / name).string(), QSize(320, 240), false);
        ASSERT_TRUE(runUntil([this] { return finished(); }));
        // A further moment: no second notice comes.
        QDeadlineTimer after(300);
        while (!after.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(seen.failures.size(), 1u);
        EXPECT_EQ(seen.ended, 0);
        EXPECT_TRUE(seen.frames.empty());
        EXPECT_FALSE(player->Playing());
        if (!seen.failures.empty()) {
            EXPECT_FALSE(seen.failures.front().empty());
        }
    }
}

// A clip on a share: a named pipe the test writes the clip's bytes into as it likes.
class PipedClip {
public:
    explicit PipedClip(const std::filesystem::path& file) : file_(file)
    {
        std::signal(SIGPIPE, SIG_IGN);  // the player may let go of the pipe first
        EXPECT_EQ(::mkfifo(file.c_str(), 0644), 0);
    }
    // Gives the reader the bytes as pieces, each after its pause, then holds the pipe open
    // until Close (a share that stopped answering) or closes it at once.
    void Feed(std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces, bool thenHold)
    {
        writer_ = std::thread([this, pieces = std::move(pieces), thenHold] {
            const int fd = ::open(file_.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            for (const auto& [pause, bytes] : pieces) {
                std::this_thread::sleep_for(pause);
                if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                    break;
            }
            while (thenHold && !closing_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ::close(fd);
        });
    }
    // Lets a reader still waiting in its open or its read go: opens the pipe when nobody
    // fed it, and closes it.
    void Close()
    {
        closing_ = true;
        if (writer_.joinable()) {
            writer_.join();
        } else {
            const int fd = ::open(file_.c_str(), O_WRONLY);
            if (fd >= 0)
                ::close(fd);
        }
    }
    ~PipedClip()
    {
        if (writer_.joinable()) {
            closing_ = true;
            writer_.join();
        }
    }

private:
    std::filesystem::path file_;
    std::thread writer_;
    std::atomic<bool> closing_{false};
};

// A share that stops answering before the first frame fails the clip (told once, without a
// frame), whether its thread waits in the file's open or in a read; the show goes on.
TEST_F(ClipPlayerTest, AClipWhoseFileStopsAnsweringFailsOnceWithoutAFrame)
{
    usePlayer({});
    const std::string bytes = ReadFileBytes(clip("source.webm", {320, 240, 30, 30, 0xff00ff00, "webm", false}));
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "the read stops" : "the open waits");
        seen = {};
        const std::filesystem::path file = dir / (opened ? "stops.webm" : "waits.webm");
        PipedClip share(file);
        if (opened)
            share.Feed({{std::chrono::milliseconds(0), bytes.substr(0, 64)}}, true);
        player->Play(file.string(), QSize(320, 240), false);
        ASSERT_TRUE(runUntil([this] { return finished(); }));
        ASSERT_EQ(seen.failures.size(), 1u);
        EXPECT_EQ(seen.failures.front(), "No answer within 1500 ms");
        EXPECT_TRUE(seen.frames.empty());
        EXPECT_FALSE(player->Playing());
        share.Close();
    }
}

// A clip whose file comes slowly but keeps coming (a busy share) is waited for past the
// stall bound and plays whole.
TEST_F(ClipPlayerTest, AClipThatKeepsComingSlowlyIsWaitedForAndPlaysWhole)
{
    usePlayer({std::chrono::seconds(2), std::chrono::seconds(30)});
    ClipSpec spec{320, 240, 5, 30, 0, "webm", false};
    spec.noise = true;
    const std::string bytes = ReadFileBytes(clip("source.webm", spec));
    const std::filesystem::path file = dir / "slow.webm";
    PipedClip share(file);
    // A piece of a file source's read every 0.5 s, 4 s before the first frame is whole (its
    // noise takes about 60 KB): twice the stall bound, no pause a quarter as long.
    constexpr std::size_t kPiece = 4096;
    constexpr std::size_t kSlowPieces = 8;
    ASSERT_GT(bytes.size(), (kSlowPieces + 4) * kPiece);
    std::vector<std::pair<std::chrono::milliseconds, std::string>> pieces;
    for (std::size_t i = 0; i < kSlowPieces; ++i)
        pieces.emplace_back(std::chrono::milliseconds(500), bytes.substr(i * kPiece, kPiece));
    pieces.emplace_back(std::chrono::milliseconds(500), bytes.substr(kSlowPieces * kPiece));
    share.Feed(std::move(pieces), false);
    player->Play(file.string(), QSize(320, 240), false);
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    EXPECT_TRUE(seen.failures.empty()) << (seen.failures.empty() ? "" : seen.failures.front());
    EXPECT_EQ(seen.ended, 1);
    ASSERT_FALSE(seen.frames.empty());
    EXPECT_TRUE(seen.frames.front().first);
}

TEST_F(ClipPlayerTest, TheAudioOnlyFileIsToldAsHoldingNoVideo)
{
    const std::string file = clip("audio.mp4", {320, 240, 30, 30, 0, "audio", false});
    player->Play(file, QSize(320, 240), false);
    ASSERT_TRUE(runUntil([this] { return finished(); }));
    ASSERT_EQ(seen.failures.size(), 1u);
    EXPECT_EQ(seen.failures.front(), "The file holds no video");
}

} // namespace
