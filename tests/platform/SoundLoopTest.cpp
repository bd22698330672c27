// The real player through a real sound server: the sink's monitor is recorded while a
// short two-part tone loops, and the recording shows each pass whole, from its
// beginning, with short silences between them; and a server killed while the music loops
// and started again on the same socket gets the music back.
#include "FailureLog.h"
#include "MediaDevice.h"
#include "MusicPlayer.h"
#include "TempDir.h"
#include "ToneFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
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

// parec on a sink's monitor (by default the session's default sink): mono 16-bit
// samples, collected on a thread.
class MonitorRecorder {
public:
    explicit MonitorRecorder(std::string server = {}, std::string monitor = "@DEFAULT_MONITOR@")
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            const std::string serverArgument = "--server=" + server;
            execlp("parec", "parec", "-d", monitor.c_str(), "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                "--latency-msec=10", server.empty() ? static_cast<char*>(nullptr) : serverArgument.c_str(),
                static_cast<char*>(nullptr));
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

// Plays file on player as the program does: again after each successful end, counted in
// successfulEnds.
void StartLoop(MusicPlayer& player, const std::filesystem::path& file, int& successfulEnds)
{
    player.onPlayEnded = [&player, &successfulEnds] {
        if (player.LastOutcome() == PlayOutcome::Completed) {
            ++successfulEnds;
            player.Play();
        }
    };
    player.musicFile = file.string();
    player.Open();
    player.Play();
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
    StartLoop(player, tone, successfulEnds);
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

namespace {

// A PulseAudio server of the test's own with one null sink "lumivane_null", on a socket
// in folder, started as the test session's is (scripts/lib/common.sh). Kill ends it as a
// crash does; a new one on the same folder takes the same socket.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~PrivateSoundServer() { Kill(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    std::string Address() const { return "unix:" + socket().string(); }

    // True once the server answers.
    bool Start()
    {
        const std::filesystem::path runtime = folder_ / "runtime";
        std::filesystem::create_directories(runtime / "pulse");
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        // Everything the child needs is made here: after fork only async-signal-safe calls.
        const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket().string();
        std::vector<std::string> args{"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "-n",
            "--disable-shm=true", "-L", "module-null-sink sink_name=lumivane_null rate=44100 channels=2", "-L", protocol};
        // No session bus: the test session's server holds PulseAudio's name on one that
        // X11 may start on demand, and a second server that finds the name taken ends.
        std::vector<std::string> env{"HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0
                && std::strncmp(*e, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int log = ::open((folder_ / "pulse.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            if (log >= 0) {
                dup2(log, STDOUT_FILENO);
                dup2(log, STDERR_FILENO);
            }
            execvpe("pulseaudio", argv.data(), envp.data());
            _exit(127);
        }
        if (log >= 0)
            ::close(log);
        const std::string probe = "pactl --server=" + Address() + " info >/dev/null 2>&1";
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (std::system(probe.c_str()) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void Kill()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path socket() const { return folder_ / "runtime" / "pulse" / "native"; }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// Runs the event loop until done() holds or ms have passed; whether it holds.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

TEST(SoundServerRestart, TheMusicComesBackOnANewServerOnTheSameSocket)
{
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no pulseaudio: scripts/test installs it";
    TempDir dir;
    const auto tone = dir / "tone.mp3";
    ASSERT_TRUE(MakeToneMp3(tone, kStartMs, kRestMs));
    PrivateSoundServer first(dir.path());
    ASSERT_TRUE(first.Start()) << ReadFileBytes(dir / "pulse.log");

    std::ostringstream lines;
    FailureLog failures(lines);
    // The program's sink, on this server.
    const auto device = MakeGstMediaDevice("pulsesink server=" + first.Address()
        + " buffer-time=2000000 latency-time=500000");
    MusicPlayer player(device.get(), &failures);
    int successfulEnds = 0;
    StartLoop(player, tone, successfulEnds);
    ASSERT_TRUE(RunUntil([&] { return successfulEnds >= 2; }, 20000)) << "the music does not loop on the first server";

    // The server goes at two moments of a pass: as the next pass starts (the player is
    // rewinding the file), and a little into it (the sink holds the whole short tone in
    // its buffer by then and only waits for it to be played, writing nothing that could
    // fail). Each time a new one starts on the same socket.
    std::unique_ptr<PrivateSoundServer> server;  // the ones started after `first`
    for (const int killAfterMs : {0, kToneMs / 3}) {
        SCOPED_TRACE("killed " + std::to_string(killAfterMs) + " ms into a pass");
        const int endsSeen = successfulEnds;
        ASSERT_TRUE(RunUntil([&] { return successfulEnds > endsSeen; }, 10000));
        RunUntil([] { return false; }, killAfterMs);
        const std::uint64_t linesBefore = failures.LinesWritten();
        if (killAfterMs == 0)
            first.Kill();
        else
            server->Kill();
        ASSERT_TRUE(RunUntil([&] { return failures.LinesWritten() > linesBefore; }, 10000)) << "the loss is not told";
        server = std::make_unique<PrivateSoundServer>(dir.path());
        ASSERT_TRUE(server->Start()) << ReadFileBytes(dir / "pulse.log");
        MonitorRecorder recorder(server->Address(), "lumivane_null.monitor");
        const int endsBefore = successfulEnds;
        // Sound on the new server's sink within 10 s of its start.
        EXPECT_TRUE(RunUntil([&] { return !FindPasses(recorder.samples()).empty(); }, 10000))
            << recorder.size() << " samples recorded, none with sound";
        // And the loop goes on there.
        EXPECT_TRUE(RunUntil([&] { return successfulEnds >= endsBefore + 2; }, 10000));
        recorder.stop();
    }
    player.Close();
    ASSERT_TRUE(player.WaitUntilIdle(std::chrono::seconds(5)));

    std::istringstream text(lines.str());
    std::vector<std::string> told;
    for (std::string line; std::getline(text, line);)
        told.push_back(line);
    ASSERT_EQ(told.size(), 4u) << lines.str();
    for (std::size_t i = 0; i < told.size(); i += 2) {
        EXPECT_EQ(told[i].rfind("lumivane: music " + tone.string() + ": sound output lost: ", 0), 0u) << told[i];
        EXPECT_EQ(told[i + 1], "lumivane: music " + tone.string() + ": sound output back");
    }
}

} // namespace
