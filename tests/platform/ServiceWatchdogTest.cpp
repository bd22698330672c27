// The notifications to systemd, read from a datagram socket of the test's own that
// NOTIFY_SOCKET names, on the manual clock.
#include "ManualTimerService.h"
#include "ServiceWatchdog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// Stands in for systemd's end of the notify protocol: the constructor binds the path, the code
// under test sends there, and Received() drains what has queued up since. It must be bound before
// the first send, which is why the tests check Bound() first.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path)
    {
        // Non-blocking, so that Received() stops at an empty queue instead of hanging the test.
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed above and one byte is held back, so the path always ends in a NUL.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Bound() const { return bound_; }
    // The datagrams that came since the last call.
    std::vector<std::string> Received()
    {
        std::vector<std::string> datagrams;
        char buffer[512];
        // Each recv takes one whole datagram, so message boundaries survive; the loop ends at -1,
        // which an empty queue gives.
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
            datagrams.emplace_back(buffer, static_cast<std::size_t>(n));
        return datagrams;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

using Datagrams = std::vector<std::string>;

TEST(ServiceWatchdogTest, ReadyOnceWhenTheWindowFirstShowsAndAPingEveryTenSeconds)
{
    TempDir dir;
    NotifySocket socket((dir / "notify").string());
    ASSERT_TRUE(socket.Bound());
    const ScopedEnv notify("NOTIFY_SOCKET", (dir / "notify").c_str());
    // Declared before the watchdog, so it is destroyed after it.
    ManualTimerService timers;
    ServiceWatchdog watchdog(timers);
    EXPECT_TRUE(watchdog.Active());

    // One millisecond short of the interval nothing may arrive, not even READY=1; the next
    // millisecond brings the first ping.
    timers.advance(ServiceWatchdog::kPingIntervalMs - 1);
    EXPECT_EQ(socket.Received(), Datagrams{});
    timers.advance(1);
    EXPECT_EQ(socket.Received(), Datagrams{"WATCHDOG=1"});

    watchdog.WindowShown();
    watchdog.WindowShown();  // shown again, as after the first Escape
    // Read after both calls, so a second READY=1 would show as an extra element.
    EXPECT_EQ(socket.Received(), Datagrams{"READY=1"});
    timers.advance(3 * ServiceWatchdog::kPingIntervalMs);
    EXPECT_EQ(socket.Received(), (Datagrams{"WATCHDOG=1", "WATCHDOG=1", "WATCHDOG=1"}));
}

TEST(ServiceWatchdogTest, WithoutNotifySocketItKeepsNoTimer)
{
    const ScopedEnv notify("NOTIFY_SOCKET", nullptr);
    ManualTimerService timers;
    ServiceWatchdog watchdog(timers);
    watchdog.WindowShown();
    EXPECT_FALSE(watchdog.Active());
    EXPECT_EQ(timers.runningCounts(), 0u);
}

// The beat for the remote control: at each ping's time, with systemd or without; without
// systemd and without a listener no timer.
TEST(ServiceWatchdogTest, BeatsEveryTenSecondsForItsListenerWithOrWithoutSystemd)
{
    TempDir dir;
    // Bound in both rounds, so the count of 0 without systemd shows that nothing was sent, not
    // that nobody listened.
    NotifySocket socket((dir / "notify").string());
    ASSERT_TRUE(socket.Bound());
    for (const bool systemd : {false, true}) {
        SCOPED_TRACE(systemd ? "with systemd" : "without systemd");
        const ScopedEnv notify("NOTIFY_SOCKET", systemd ? (dir / "notify").c_str() : nullptr);
        ManualTimerService timers;
        ServiceWatchdog watchdog(timers);
        int beats = 0;
        watchdog.OnBeat([&beats] { ++beats; });
        // One timer serves both pings and beats: with systemd the listener adds no second one,
        // without it the listener alone keeps it running.
        EXPECT_EQ(timers.runningCounts(), 1u);
        timers.advance(ServiceWatchdog::kPingIntervalMs - 1);
        EXPECT_EQ(beats, 0);
        timers.advance(1);
        EXPECT_EQ(beats, 1);
        timers.advance(2 * ServiceWatchdog::kPingIntervalMs);
        EXPECT_EQ(beats, 3);
        EXPECT_EQ(socket.Received().size(), systemd ? 3u : 0u);

        // Dropping the listener ends the beats at 3. With systemd the timer stays and two more
        // pings come; without it the timer stops as well.
        watchdog.OnBeat(nullptr);
        timers.advance(2 * ServiceWatchdog::kPingIntervalMs);
        EXPECT_EQ(beats, 3);
        EXPECT_EQ(timers.runningCounts(), systemd ? 1u : 0u);
        EXPECT_EQ(socket.Received().size(), systemd ? 2u : 0u);
    }
}

} // namespace
