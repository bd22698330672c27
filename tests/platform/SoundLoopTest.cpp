// The real player through the sound server of the test session: the sink's monitor is
// recorded while a short two-part tone loops, and the recording shows each pass whole,
// from its beginning, with short silences between them.
#include "MediaDevice.h"
#include "MusicPlayer.h"
#include "TempDir.h"
#include "ToneFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr int kRate = 44100;
constexpr int kStartMs = 150;
constexpr int kRestMs = 450;
constexpr int kToneMs = kStartMs + kRestMs;
constexpr int kWindowMs = 5;
constexpr int kMaxGapMs = 200;

// parec on the default sink's monitor: mono 16-bit samples, collected on a thread.
class MonitorRecorder {
public:
    MonitorRecorder()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execlp("parec", "parec", "-d", "@DEFAULT_MONITOR@", "--raw", "--format=s16le", "--rate=44100",
                "--channels=1", "--latency-msec=10", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorRecorder() { stop(); }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    std::vector<std::int16_t> samples()
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }

private:
    void read()
    {
        std::int16_t buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return;
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), buffer, buffer + n / 2);
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
};

struct Pass {
    int startMs;
    int endMs;
};

// Runs of sound in the recording, by windows of kWindowMs.
std::vector<Pass> FindPasses(const std::vector<std::int16_t>& samples)
{
    constexpr int window = kRate * kWindowMs / 1000;
    std::vector<Pass> passes;
    bool inSound = false;
    for (std::size_t w = 0; (w + 1) * window <= samples.size(); ++w) {
        int peak = 0;
        for (int i = 0; i < window; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[w * window + i])));
        const bool sound = peak > 1000;
        const int ms = static_cast<int>(w) * kWindowMs;
        if (sound && !inSound)
            passes.push_back({ms, ms});
        if (sound)
            passes.back().endMs = ms + kWindowMs;
        inSound = sound;
    }
    return passes;
}

// The tone's frequency over [fromMs, toMs), from its rising zero crossings.
double FrequencyHz(const std::vector<std::int16_t>& samples, int fromMs, int toMs)
{
    const std::size_t from = static_cast<std::size_t>(fromMs) * kRate / 1000;
    const std::size_t to = std::min(samples.size(), static_cast<std::size_t>(toMs) * kRate / 1000);
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return crossings * 1000.0 / (toMs - fromMs);
}

TEST(SoundLoop, TheTonePlaysWholeFromItsBeginningAgainAndAgain)
{
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "no sound server: run in the session that scripts/test starts";
    TempDir dir;
    const auto tone = dir / "tone.mp3";
    ASSERT_TRUE(MakeToneMp3(tone, kStartMs, kRestMs));

    MonitorRecorder recorder;
    const QDeadlineTimer recording(5000);
    while (recorder.size() == 0 && !recording.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(recorder.size(), 0u) << "parec records nothing";

    const auto device = MakeGstMediaDevice();  // the desktop's default output
    MusicPlayer player(device.get());
    int successfulEnds = 0;
    player.OnNotify = [&] {
        if (player.NotifyValue() == PlayOutcome::Completed) {
            ++successfulEnds;
            player.Play();
        }
    };
    player.FileName = tone.string();
    player.Open();
    player.Play();
    const QDeadlineTimer looping(20000);
    while (successfulEnds < 4 && !looping.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_EQ(successfulEnds, 4);
    // The sink hands the monitor what it played in blocks; let the last ones arrive.
    const QDeadlineTimer draining(1000);
    while (!draining.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    player.Close();
    recorder.stop();

    const std::vector<std::int16_t> samples = recorder.samples();
    const std::vector<Pass> passes = FindPasses(samples);
    ASSERT_GE(passes.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const Pass& p = passes[i];
        SCOPED_TRACE("pass " + std::to_string(i + 1) + " at " + std::to_string(p.startMs) + " ms");
        EXPECT_NEAR(p.endMs - p.startMs, kToneMs, 30);
        EXPECT_NEAR(FrequencyHz(samples, p.startMs + 20, p.startMs + kStartMs - 20), kToneStartHz, 20);
        EXPECT_NEAR(FrequencyHz(samples, p.startMs + kStartMs + 20, p.endMs - 20), kToneRestHz, 20);
        if (i > 0) {
            const int gapMs = p.startMs - passes[i - 1].endMs;
            std::printf("silence before pass %zu: %d ms\n", i + 1, gapMs);
            EXPECT_LE(gapMs, kMaxGapMs);
        }
    }
}

} // namespace
