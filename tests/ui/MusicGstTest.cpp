// The music block and the completion handler over the real playbin device, its audio
// going to a silent sink.
#include "ToneFile.h"
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr int kToneMs = 400;

// Passes every request to the real device and notes where each play starts. The player
// calls it on its worker, the test reads it on its own thread.
class ProbeDevice final : public MediaDevice {
public:
    explicit ProbeDevice(const char* audioSink) : real_(MakeGstMediaDevice(audioSink)) {}

    // "open <name>" (with "failed"), "close", "play"
    std::vector<std::string> Log() const
    {
        const std::lock_guard lock(mutex_);
        return log_;
    }
    // The position at each play.
    std::vector<std::int64_t> PlayStartsMs() const
    {
        const std::lock_guard lock(mutex_);
        return playStartsMs_;
    }

    void SetEndHandler(EndHandler handler) override { real_->SetEndHandler(std::move(handler)); }
    OpenResult Open(const std::string& fileName) override
    {
        OpenResult result = real_->Open(fileName);
        note("open " + fileName + (result.ok ? "" : " failed"));
        return result;
    }
    void Close() override
    {
        note("close");
        real_->Close();
    }
    std::int64_t PositionMs() override { return real_->PositionMs(); }
    std::int64_t LengthMs() override { return real_->LengthMs(); }
    bool SeekToStart() override { return real_->SeekToStart(); }
    bool Play() override
    {
        const std::int64_t startMs = real_->PositionMs();
        {
            const std::lock_guard lock(mutex_);
            playStartsMs_.push_back(startMs);
        }
        note("play");
        return real_->Play();
    }
    MediaFailure LastFailure() override { return real_->LastFailure(); }

private:
    void note(std::string request)
    {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(request));
    }

    std::unique_ptr<MediaDevice> real_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::int64_t> playStartsMs_;
};

class MusicOverPlaybin : public ::testing::Test {
protected:
    ProgramFolder folder;
    std::filesystem::path tone = folder.dir / "tone.mp3";

    void SetUp() override { ASSERT_TRUE(MakeToneMp3(tone, 100, kToneMs - 100)); }
    void settings(const std::string& musicpath)
    {
        folder.writeSettings("正序", "5", "3", nullptr, musicpath.c_str());
    }
    // Runs the event loop until there have been plays plays, or for at most ms.
    static void runUntil(const ProbeDevice& device, std::size_t plays, int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (device.PlayStartsMs().size() < plays && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
};

TEST_F(MusicOverPlaybin, TheMusicStartsOverFromItsBeginningAfterEachEnd)
{
    settings(tone.string());
    ProbeDevice device("fakesink sync=false");
    WindowHarness h(folder, &device);
    h.form->ShowWindow();
    runUntil(device, 6, 10000);
    ASSERT_GE(device.PlayStartsMs().size(), 6u);
    for (const std::int64_t startMs : device.PlayStartsMs())
        EXPECT_EQ(startMs, 0);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(MusicOverPlaybin, AFailureDuringThePlayDoesNotRestartIt)
{
    settings(tone.string());
    ProbeDevice device("identity error-after=5 ! fakesink sync=false");
    WindowHarness h(folder, &device);
    h.form->ShowWindow();
    // The first open loads GStreamer's plug-ins, which takes seconds under a sanitizer.
    runUntil(device, 1, 20000);
    ASSERT_EQ(device.PlayStartsMs().size(), 1u);
    const QDeadlineTimer deadline(10000);
    while (h.show->Snapshot().musicLastOutcome != PlayOutcome::Failed && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(h.show->Snapshot().musicLastOutcome, PlayOutcome::Failed);
    runUntil(device, 2, 1000);  // a restart would come at once
    EXPECT_EQ(device.PlayStartsMs().size(), 1u);
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST_F(MusicOverPlaybin, ASecondShowStartsOverAndAFailedOpenStopsTheMusic)
{
    settings(tone.string());
    ProbeDevice device("fakesink sync=true");
    WindowHarness h(folder, &device);
    h.form->ShowWindow();
    runUntil(device, 1, 20000);  // the first open loads GStreamer's plug-ins
    ASSERT_EQ(device.PlayStartsMs().size(), 1u);
    runUntil(device, 2, kToneMs / 2);  // halfway through the first pass
    h.show->Start();
    ASSERT_TRUE(h.show->Music().WaitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(device.Log(), (std::vector<std::string>{"open " + tone.string(), "play", "close",
                                "open " + tone.string(), "play"}));
    EXPECT_EQ(device.PlayStartsMs().back(), 0);

    const std::string missing = (folder.dir / "gone.mp3").string();
    settings(missing);
    h.show->Start();
    ASSERT_TRUE(h.show->Music().WaitUntilIdle(std::chrono::seconds(5)));
    EXPECT_EQ(device.Log().back(), "open " + missing + " failed");
    runUntil(device, 3, kToneMs * 2);  // long enough for any pass that still ran to end
    EXPECT_EQ(device.PlayStartsMs().size(), 2u);
    EXPECT_FALSE(h.show->Snapshot().musicDeviceOpen);
    EXPECT_TRUE(h.prompts.shown.empty());
}

} // namespace
