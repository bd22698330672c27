// The MQTT client against a real Mosquitto broker on 127.0.0.1, started here on a free port
// with a password file. A door in front of the broker (a TCP relay of this test) records
// when the client knocks, so the tries and their back-off are timed at the client's own
// level; a broker of the test's own (libmosquitto) looks at what arrives.
#include "RemoteClient.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>
#include <vector>

extern char** environ;

using namespace lumivane;
using namespace lumivane::test;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUser = "shop";
constexpr const char* kPassword = "client-Pa55word";

// Runs a program and waits for it; its exit status.
int Run(std::vector<std::string> arguments, const std::string& logFile = "/dev/null", pid_t* started = nullptr)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return -1;
    if (started) {
        *started = pid;
        return 0;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int ListeningSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int Connect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int FreePort()
{
    int port = 0;
    const int fd = ListeningSocket(port);
    ::close(fd);
    return port;
}

// Mosquitto on 127.0.0.1:Port(), anonymous clients refused, one user with a password.
class Broker {
public:
    Broker() : port_(FreePort())
    {
        const std::string passwords = (folder_ / "passwd").string();
        EXPECT_EQ(Run({"mosquitto_passwd", "-b", "-c", passwords, kUser, kPassword}), 0);
        std::ofstream config(folder_ / "mosquitto.conf");
        config << "user " << ::getpwuid(::getuid())->pw_name << "\npersistence false\nallow_anonymous false\n"
               << "password_file " << passwords << "\nlistener " << port_ << " 127.0.0.1\n";
    }
    ~Broker() { Stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return port_; }

    // True once it takes connections (at most 10 s).
    bool Start()
    {
        if (Run({"mosquitto", "-c", (folder_ / "mosquitto.conf").string()}, (folder_ / "mosquitto.log").string(), &pid_) != 0)
            return false;
        for (const auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            const int fd = Connect(port_);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
        }
        return false;
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    void Signal(int signal) const { ::kill(pid_, signal); }
    std::string Log() const { return ReadFileBytes(folder_ / "mosquitto.log"); }

private:
    TempDir folder_;
    int port_;
    pid_t pid_ = 0;
};

// A TCP door on a free port that records when each connection comes, and relays it to
// the broker's port (none: closes it at once, as a port where nothing speaks MQTT).
class Door {
public:
    explicit Door(std::optional<int> to) : to_(to)
    {
        listener_ = ListeningSocket(port_);
        acceptor_ = std::thread([this] { accept(); });
    }
    ~Door()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            const std::lock_guard lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& relay : relays_)
            relay.join();
        ::close(listener_);
    }
    Door(const Door&) = delete;
    Door& operator=(const Door&) = delete;

    int Port() const { return port_; }
    std::vector<Clock::time_point> Knocks() const
    {
        const std::lock_guard lock(mutex_);
        return knocks_;
    }
    // Waits until count connections came (at most bound).
    bool WaitForKnocks(std::size_t count, std::chrono::milliseconds bound) const
    {
        std::unique_lock lock(mutex_);
        return knocked_.wait_for(lock, bound, [&] { return knocks_.size() >= count; });
    }

private:
    void accept()
    {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 || stopping_) {
                if (client >= 0)
                    ::close(client);
                return;
            }
            const std::lock_guard lock(mutex_);
            knocks_.push_back(Clock::now());
            knocked_.notify_all();
            const int server = to_ ? Connect(*to_) : -1;
            if (server < 0) {
                ::close(client);
                continue;
            }
            open_.push_back(client);
            open_.push_back(server);
            relays_.emplace_back([client, server] { Relay(client, server); });
        }
    }

    static void Relay(int a, int b)
    {
        std::array<char, 16384> buffer{};
        std::array<pollfd, 2> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}}};
        for (bool open = true; open && ::poll(fds.data(), fds.size(), -1) > 0;) {
            for (std::size_t i = 0; i < 2 && open; ++i) {
                if (!fds[i].revents)
                    continue;
                const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
                open = got > 0 && ::write(fds[1 - i].fd, buffer.data(), static_cast<std::size_t>(got)) == got;
            }
        }
        // Both ends see the end; the door closes them when it goes.
        ::shutdown(a, SHUT_RDWR);
        ::shutdown(b, SHUT_RDWR);
    }

    std::optional<int> to_;
    int port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable knocked_;
    std::vector<Clock::time_point> knocks_;
    std::vector<int> open_;
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

// A client of the test's own on the broker, subscribed to everything: the latest payload
// per topic, and whether it came retained.
class Watcher {
public:
    explicit Watcher(int port) : client_(NewClient(this))
    {
        mosquitto_username_pw_set(client_, kUser, kPassword);
        mosquitto_connect_callback_set(client_, [](mosquitto* client, void*, int code) {
            if (code == 0)
                mosquitto_subscribe(client, nullptr, "#", 1);
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* data, const mosquitto_message* message) {
            auto& self = *static_cast<Watcher*>(data);
            const std::lock_guard lock(self.mutex_);
            self.seen_[message->topic] = {
                std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
                message->retain};
            self.changed_.notify_all();
        });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
    }
    ~Watcher()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, true);
        mosquitto_destroy(client_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Waits until topic holds payload (at most bound); whether it does.
    bool WaitFor(const std::string& topic, const std::string& payload, std::chrono::milliseconds bound = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return seen_.count(topic) && seen_[topic].first == payload; });
    }
    std::optional<std::pair<std::string, bool>> Seen(const std::string& topic)
    {
        const std::lock_guard lock(mutex_);
        const auto found = seen_.find(topic);
        return found == seen_.end() ? std::nullopt : std::optional(found->second);
    }
    void Send(const std::string& topic, const std::string& payload)
    {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
    }

private:
    static mosquitto* NewClient(Watcher* self)
    {
        mosquitto_lib_init();
        return mosquitto_new(nullptr, true, self);
    }

    mosquitto* client_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::pair<std::string, bool>> seen_;
};

// What the failure log writes, from any thread.
class Lines final : public std::streambuf {
public:
    std::vector<std::string> Told() const
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        std::istringstream in(text_);
        for (std::string line; std::getline(in, line);)
            if (line.find("connected to") == std::string::npos)
                lines.push_back(line);
        return lines;
    }

protected:
    int overflow(int c) override
    {
        const std::lock_guard lock(mutex_);
        if (c != EOF)
            text_ += static_cast<char>(c);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        const std::lock_guard lock(mutex_);
        text_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

RemoteConnection ConnectionTo(int port, const std::string& password = kPassword)
{
    RemoteConnection connection;
    connection.broker = {false, "127.0.0.1", static_cast<std::uint16_t>(port)};
    connection.clientId = "lumivane_client_test";
    connection.user = kUser;
    connection.password = password;
    connection.availabilityTopic = "lv/t/availability";
    connection.subscriptions = {"lv/t/next/set"};
    return connection;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class MosquittoClientTest : public ::testing::Test {
protected:
    Broker broker;
    Lines lines;
    std::ostream out{&lines};
    FailureLog failures{out};

    void SetUp() override { ASSERT_TRUE(broker.Start()) << broker.Log(); }
};

} // namespace

TEST_F(MosquittoClientTest, PublishesRetainedGoesOnlineTakesCommandsAndSaysOfflineAtTheEnd)
{
    Watcher watcher(broker.Port());
    std::mutex mutex;
    std::condition_variable received;
    std::vector<std::pair<std::string, std::string>> commands;
    std::thread::id handlerThread;
    auto client = MakeMosquittoClient(ConnectionTo(broker.Port()),
        [&](const std::string& topic, const std::string& payload) {
            const std::lock_guard lock(mutex);
            commands.emplace_back(topic, payload);
            handlerThread = std::this_thread::get_id();
            received.notify_all();
        },
        &failures);
    // Given before the broker is reached: kept, and sent once it is.
    client->Publish("lv/t/state", "showing", true);
    ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online")) << broker.Log();
    ASSERT_TRUE(watcher.WaitFor("lv/t/state", "showing"));
    client->Publish("lv/t/state", "paused", true);
    ASSERT_TRUE(watcher.WaitFor("lv/t/state", "paused"));
    // Retained at the broker: a client that comes later gets them.
    {
        Watcher later(broker.Port());
        ASSERT_TRUE(later.WaitFor("lv/t/state", "paused"));
        EXPECT_TRUE(later.Seen("lv/t/state")->second);
        EXPECT_TRUE(later.WaitFor("lv/t/availability", "online"));
    }

    // Only the subscribed topic reaches the handler, on the network's thread.
    watcher.Send("lv/t/pause/set", "ON");
    watcher.Send("lv/t/next/set", "PRESS");
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(received.wait_for(lock, 5s, [&] { return !commands.empty(); }));
        EXPECT_EQ(commands, (std::vector<std::pair<std::string, std::string>>{{"lv/t/next/set", "PRESS"}}));
        EXPECT_NE(handlerThread, std::this_thread::get_id());
    }

    client.reset();
    EXPECT_TRUE(watcher.WaitFor("lv/t/availability", "offline"));
    EXPECT_TRUE(lines.Told().empty());
}

// A broker that refuses the password, and a port where nothing speaks MQTT: told once,
// tried again 1 s, 2 s, 4 s after each failure, then 4 s apart again (the first minute of
// an outage), never online. The fifth try (11 s) is waited for in one row only.
TEST_F(MosquittoClientTest, TriesAgainWithBackOffAndTellsTheFailureOnce)
{
    struct Row {
        const char* what;
        bool toBroker;
        const char* password;
        const char* told;
        std::size_t tries;
    };
    const std::array kRows = {
        Row{"wrong password", true, "wrong", "not authorised", 4},
        Row{"nothing speaks MQTT", false, kPassword, "remote control mqtt://127.0.0.1:", 5},
    };
    for (const Row& row : kRows) {
        Lines rowLines;
        std::ostream rowOut(&rowLines);
        FailureLog rowFailures(rowOut);
        Watcher watcher(broker.Port());
        Door door(row.toBroker ? std::optional(broker.Port()) : std::nullopt);
        auto client = MakeMosquittoClient(ConnectionTo(door.Port(), row.password), {}, &rowFailures);
        ASSERT_TRUE(door.WaitForKnocks(row.tries, 16s)) << row.what;
        const std::vector<Clock::time_point> knocks = door.Knocks();
        for (std::size_t i = 1; i < row.tries; ++i) {
            const double waited = Seconds(knocks[i] - knocks[i - 1]);
            const double delay = static_cast<double>(std::min(1 << (i - 1), 4));
            EXPECT_GE(waited, delay - 0.05) << row.what << " try " << i;
            EXPECT_LE(waited, delay + 0.8) << row.what << " try " << i;
        }
        const std::vector<std::string> told = rowLines.Told();
        ASSERT_EQ(told.size(), 1u) << row.what;
        EXPECT_NE(told[0].find(row.told), std::string::npos) << told[0];
        EXPECT_EQ(told[0].find(kPassword), std::string::npos) << told[0];
        EXPECT_FALSE(watcher.Seen("lv/t/availability")) << row.what;
    }
}

// The broker is away at the start, comes, goes and comes back empty (no persistence). After
// a connection that worked the back-off starts afresh: tried again 1 s after the loss, not
// after the 4 s the earlier failures had reached. Online again with the latest retained
// state, given while it was away; what was not retained is not sent late.
TEST_F(MosquittoClientTest, ComesBackWhenTheBrokerDoesWithTheLatestRetainedState)
{
    broker.Stop();
    Door door(broker.Port());
    auto client = MakeMosquittoClient(ConnectionTo(door.Port()), {}, &failures);
    client->Publish("lv/t/state", "showing", true);
    ASSERT_TRUE(door.WaitForKnocks(2, 5s));
    ASSERT_TRUE(broker.Start()) << broker.Log();
    {
        Watcher watcher(broker.Port());
        ASSERT_TRUE(watcher.WaitFor("lv/t/state", "showing", 5s));
    }
    ASSERT_EQ(door.Knocks().size(), 3u);

    broker.Stop();
    const Clock::time_point lost = Clock::now();
    client->Publish("lv/t/state", "paused", true);
    client->Publish("lv/t/event", "late", false);
    ASSERT_TRUE(door.WaitForKnocks(4, 6s));
    const double firstTry = Seconds(door.Knocks()[3] - lost);
    EXPECT_GE(firstTry, 0.95);
    EXPECT_LE(firstTry, 1.8);

    ASSERT_TRUE(broker.Start()) << broker.Log();
    Watcher watcher(broker.Port());
    // The next try is 2 s after the first one that failed.
    EXPECT_TRUE(watcher.WaitFor("lv/t/availability", "online", 4s));
    EXPECT_TRUE(watcher.WaitFor("lv/t/state", "paused", 1s));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(watcher.Seen("lv/t/event"));
}

// A broker that stops answering (SIGSTOP) holds neither a publication nor the end.
TEST_F(MosquittoClientTest, NeitherPublishingNorTheEndWaitsForABrokerThatHangs)
{
    auto client = MakeMosquittoClient(ConnectionTo(broker.Port()), {}, &failures);
    {
        Watcher watcher(broker.Port());
        client->Publish("lv/t/state", "showing", true);
        ASSERT_TRUE(watcher.WaitFor("lv/t/state", "showing"));
    }
    broker.Signal(SIGSTOP);
    const std::string picture(1024, 'x');
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        client->Publish("lv/t/image", picture + std::to_string(i), true);
        client->Publish("lv/t/event", std::to_string(i), false);
    }
    // A wait on the network would take the keep-alive's 30 s; this bound is far above
    // what queueing costs and far below that.
    EXPECT_LT(Seconds(Clock::now() - start), 1.0);
    const Clock::time_point end = Clock::now();
    client.reset();
    EXPECT_LT(Seconds(Clock::now() - end), 2.0 * kRemoteStopWaitMs / 1000 + 1.0);
    broker.Signal(SIGCONT);
}
