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
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

// Mosquitto on 127.0.0.1:Port(), anonymous clients refused, one user with a password; and
// on TlsPort() with TLS, its certificate (for 127.0.0.1) signed by a CA made here.
class Broker {
public:
    Broker() : port_(FreePort()), tlsPort_(FreePort())
    {
        const std::string passwords = (folder_ / "passwd").string();
        EXPECT_EQ(Run({"mosquitto_passwd", "-b", "-c", passwords, kUser, kPassword}), 0);
        const std::string ca = CaFile();
        const std::string key = (folder_ / "server.key").string();
        const std::string request = (folder_ / "server.csr").string();
        const std::string certificate = (folder_ / "server.pem").string();
        const std::string extensions = (folder_ / "san.ext").string();
        std::ofstream(extensions) << "subjectAltName=IP:127.0.0.1\n";
        EXPECT_EQ(Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                      "/CN=client test CA", "-keyout", (folder_ / "ca.key").string(), "-out", ca}),
            0);
        EXPECT_EQ(Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", key,
                      "-out", request}),
            0);
        EXPECT_EQ(Run({"openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", (folder_ / "ca.key").string(),
                      "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", certificate}),
            0);
        // The CA alone in a folder of OpenSSL's hashed form, as /etc/ssl/certs is.
        std::filesystem::create_directory(folder_ / "cas");
        std::filesystem::copy_file(ca, folder_ / "cas" / "client-test-ca.pem");
        EXPECT_EQ(Run({"openssl", "rehash", CaFolder()}), 0);
        std::ofstream config(folder_ / "mosquitto.conf");
        config << "user " << ::getpwuid(::getuid())->pw_name << "\npersistence false\nallow_anonymous false\n"
               << "per_listener_settings false\npassword_file " << passwords << "\nlistener " << port_
               << " 127.0.0.1\nlistener " << tlsPort_ << " 127.0.0.1\ncafile " << ca << "\ncertfile " << certificate
               << "\nkeyfile " << key << "\n";
    }
    ~Broker() { Stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    std::string CaFile() const { return (folder_ / "ca.pem").string(); }
    std::string CaFolder() const { return (folder_ / "cas").string(); }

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
    int tlsPort_;
    pid_t pid_ = 0;
};

// What a door does with a client's MQTT 5 CONNECT, as a broker that takes only MQTT 3.1.1:
// relays it, or hands it to Mosquitto as a protocol level it does not take either (it then
// refuses it in 3.1.1, "unacceptable protocol version", as 3.1.1 has a broker do), or closes
// the connection at once. A 3.1.1 CONNECT is relayed as it is.
enum class Mqtt5 { Relayed, Refused, Closed };

// A TCP door on a free port that records when each connection comes, and relays it to
// the broker's port (none: closes it at once, as a port where nothing speaks MQTT).
class Door {
public:
    explicit Door(std::optional<int> to, Mqtt5 mqtt5 = Mqtt5::Relayed) : to_(to), mqtt5_(mqtt5)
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
    // Ends every connection relayed so far, as a network that drops them.
    void Cut() const
    {
        const std::lock_guard lock(mutex_);
        for (const int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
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
            relays_.emplace_back([client, server, mqtt5 = mqtt5_] {
                if (mqtt5 == Mqtt5::Relayed || Screen(client, server, mqtt5))
                    Relay(client, server);
                ::shutdown(client, SHUT_RDWR);
                ::shutdown(server, SHUT_RDWR);
            });
        }
    }

    // Reads the client's CONNECT up to its protocol level (after the fixed header, its
    // remaining length and "MQTT"), and hands it on as mqtt5 says; false: closed.
    static bool Screen(int client, int server, Mqtt5 mqtt5)
    {
        std::string head;
        std::size_t levelAt = 0;
        while (levelAt == 0 || head.size() <= levelAt) {
            std::array<char, 512> buffer{};
            const ssize_t got = ::read(client, buffer.data(), buffer.size());
            if (got <= 0)
                return false;
            head.append(buffer.data(), static_cast<std::size_t>(got));
            for (std::size_t k = 1; levelAt == 0 && k <= 4 && k < head.size(); ++k)
                if (!(static_cast<unsigned char>(head[k]) & 0x80))
                    levelAt = k + 7;
        }
        if (head[levelAt] == 5) {
            if (mqtt5 == Mqtt5::Closed)
                return false;
            head[levelAt] = 6;
        }
        return ::write(server, head.data(), head.size()) == static_cast<ssize_t>(head.size());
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
    Mqtt5 mqtt5_;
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
    void Send(const std::string& topic, const std::string& payload, bool retain = false)
    {
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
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

    // The lines that hold text, "connected to" among them.
    std::vector<std::string> With(const std::string& text) const
    {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> lines;
        std::istringstream in(text_);
        for (std::string line; std::getline(in, line);)
            if (line.find(text) != std::string::npos)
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

// What reached a client's handler, in order.
class Received {
public:
    RemoteMessageHandler Handler()
    {
        return [this](const std::string& topic, const std::string& payload) {
            const std::lock_guard lock(mutex_);
            messages_.emplace_back(topic, payload);
            changed_.notify_all();
        };
    }
    // Waits until a message with this topic and payload came (at most bound).
    bool WaitFor(const std::string& topic, const std::string& payload, std::chrono::milliseconds bound = 5s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] {
            return std::find(messages_.begin(), messages_.end(), std::pair(topic, payload)) != messages_.end();
        });
    }
    std::vector<std::pair<std::string, std::string>> Messages() const
    {
        const std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, std::string>> messages_;
};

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
// a connection that held the back-off starts afresh: tried again 1 s after the loss, not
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
    // A connection that held: three times the 2 s the back-off waited last.
    std::this_thread::sleep_until(door.Knocks()[2] + 6.5s);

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

// Commands are acts: one the broker kept (retained) and hands over at each connection
// never reaches the handler, on any command topic, at the first connection or a later one;
// the same topics sent plainly do, a group's as the display's own. Said once per topic.
TEST_F(MosquittoClientTest, RetainedCommandsNeverReachTheHandlerPlainOnesDo)
{
    const RemoteTopics topics("lv", "homeassistant", "t", {"dian1"});
    Watcher watcher(broker.Port());
    for (const std::string& topic : topics.CommandTopics())
        watcher.Send(topic, "retained", true);
    // Kept at the broker before the client comes.
    {
        Watcher later(broker.Port());
        for (const std::string& topic : topics.CommandTopics())
            ASSERT_TRUE(later.WaitFor(topic, "retained")) << topic;
    }
    Door door(broker.Port());
    RemoteConnection connection = ConnectionTo(door.Port());
    connection.availabilityTopic = topics.Availability();
    connection.subscriptions = topics.CommandTopics();
    Received received;
    auto client = MakeMosquittoClient(connection, received.Handler(), &failures);
    ASSERT_TRUE(watcher.WaitFor(topics.Availability(), "online"));
    for (int connection = 1; connection <= 2; ++connection) {
        SCOPED_TRACE(connection);
        for (const std::string& topic : topics.CommandTopics()) {
            const std::string plain = "plain " + std::to_string(connection);
            watcher.Send(topic, plain);
            EXPECT_TRUE(received.WaitFor(topic, plain)) << topic;
        }
        if (connection == 1) {
            // Lost and made again: the broker hands the retained ones over once more.
            door.Cut();
            ASSERT_TRUE(watcher.WaitFor(topics.Availability(), "offline"));
            ASSERT_TRUE(watcher.WaitFor(topics.Availability(), "online"));
            ASSERT_EQ(door.Knocks().size(), 2u);
        }
    }
    for (const auto& [topic, payload] : received.Messages())
        EXPECT_NE(payload, "retained") << topic;
    EXPECT_EQ(received.Messages().size(), 2 * topics.CommandTopics().size());
    const std::vector<std::string> told = lines.With("retained");
    EXPECT_EQ(told.size(), topics.CommandTopics().size());
    for (const std::string& topic : topics.CommandTopics())
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                      [&](const std::string& line) { return line.find(topic + " is ignored") != std::string::npos; }),
            1)
            << topic;
}

// A command is a few bytes: a payload over the bound never reaches the handler (nor is it
// copied for it), told once per topic with its size; one at the bound does.
TEST_F(MosquittoClientTest, DropsMessagesOverTheBoundAndTellsThemOncePerTopic)
{
    Watcher watcher(broker.Port());
    RemoteConnection connection = ConnectionTo(broker.Port());
    connection.subscriptions = {"lv/t/next/set", "lv/t/pause/set", "lv/zu/dian1/next/set"};
    Received received;
    auto client = MakeMosquittoClient(connection, received.Handler(), &failures);
    ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online"));
    const std::string atBound(kRemoteCommandLimitBytes, 'b');
    struct Row {
        const char* topic;
        std::size_t bytes;
        bool reaches;
    };
    const std::array kRows = {
        Row{"lv/t/next/set", kRemoteCommandLimitBytes + 1, false},
        Row{"lv/t/next/set", 64u << 20, false},
        Row{"lv/t/pause/set", 1000, false},
        Row{"lv/zu/dian1/next/set", 500, false},
        Row{"lv/t/next/set", kRemoteCommandLimitBytes, true},
        Row{"lv/zu/dian1/next/set", 5, true},
        Row{"lv/t/pause/set", 2, true},
    };
    for (const Row& row : kRows)
        watcher.Send(row.topic, std::string(row.bytes, 'x'));
    // In order on one connection: once the last has come, every one before it has too.
    ASSERT_TRUE(received.WaitFor("lv/t/pause/set", "xx", 20s));
    // Topics and sizes: a failure does not print 64 MB.
    std::vector<std::pair<std::string, std::size_t>> expected;
    for (const Row& row : kRows)
        if (row.reaches)
            expected.emplace_back(row.topic, row.bytes);
    std::vector<std::pair<std::string, std::size_t>> reached;
    for (const auto& [topic, payload] : received.Messages())
        reached.emplace_back(topic, payload.size());
    EXPECT_EQ(reached, expected);
    const std::vector<std::string> told = lines.With("bytes on");
    ASSERT_EQ(told.size(), 3u);
    EXPECT_NE(told[0].find("a message of 65 bytes on lv/t/next/set is ignored: commands are at most 64 bytes"),
        std::string::npos)
        << told[0];
    EXPECT_NE(told[1].find("a message of 1000 bytes on lv/t/pause/set"), std::string::npos) << told[1];
    EXPECT_NE(told[2].find("a message of 500 bytes on lv/zu/dian1/next/set"), std::string::npos) << told[2];
}

// The peak of this process's resident memory (VmHWM), in bytes; ResetPeakMemory makes it
// the memory in use now.
std::size_t PeakMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}
bool ResetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A message of 64 MB on a command topic, sent by a program of its own (so that only the
// client can bring it into this process): the broker never sends it to a client that asked
// for MQTT 5's bound on packets, and the client's peak memory stays where it was. A command
// after it still comes.
TEST_F(MosquittoClientTest, AMessageOfSixtyFourMegabytesNeverComesIntoTheClientsMemory)
{
    Received received;
    auto client = MakeMosquittoClient(ConnectionTo(broker.Port()), received.Handler(), &failures);
    {
        // Gone before the message: it would take it (subscribed to everything, no bound).
        Watcher watcher(broker.Port());
        ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online"));
    }
    TempDir folder;
    const std::filesystem::path big = folder / "big";
    {
        std::ofstream out(big, std::ios::binary);
        const std::string megabyte(1 << 20, 'x');
        for (int i = 0; i < 64; ++i)
            out << megabyte;
    }
    const std::vector<std::string> publish = {"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker.Port()),
        "-u", kUser, "-P", kPassword, "-q", "1", "-t", "lv/t/next/set"};
    ASSERT_TRUE(ResetPeakMemory());
    const std::size_t before = PeakMemory();
    std::vector<std::string> sendBig = publish;
    sendBig.insert(sendBig.end(), {"-f", big.string()});
    ASSERT_EQ(::Run(sendBig), 0);
    std::vector<std::string> sendCommand = publish;
    sendCommand.insert(sendCommand.end(), {"-m", "PRESS"});
    ASSERT_EQ(::Run(sendCommand), 0);
    // In order on one connection: once the command has come, so has the big one, if at all.
    ASSERT_TRUE(received.WaitFor("lv/t/next/set", "PRESS", 20s));
    const std::size_t after = PeakMemory();
    EXPECT_LT(after, before + (4u << 20)) << "peak memory " << before / 1024 << " kB before, " << after / 1024
                                         << " kB after";
    EXPECT_EQ(received.Messages().size(), 1u);
}

// A broker that takes only MQTT 3.1.1 (a door in front of Mosquitto that hides MQTT 5 from
// it): the client connects in 3.1.1, says so once, and takes commands. One that refuses MQTT
// 5 is tried in 3.1.1 at once and from then on; one that closes the connection at once is
// tried in 3.1.1 at the next try, and in MQTT 5 first again after that connection is lost.
TEST_F(MosquittoClientTest, ABrokerThatTakesNoMqtt5IsSpokenToInMqtt311)
{
    struct Row {
        const char* what;
        Mqtt5 mqtt5;
        std::size_t knocksOnline;     // connections made until online
        std::size_t knocksAgain;      // and until online again after a loss
        std::vector<std::string> told;  // in order, besides "connected to"
    };
    const std::string note = "; connected with MQTT 3.1.1";
    const std::array kRows = {
        Row{"takes MQTT 5", Mqtt5::Relayed, 1, 2, {"The connection was lost."}},
        Row{"refuses MQTT 5", Mqtt5::Refused, 2, 3,
            {"refused MQTT 5 (Connection Refused: unacceptable protocol version.)" + note, "The connection was lost."}},
        Row{"closes an MQTT 5 connection at once", Mqtt5::Closed, 2, 4,
            {"The connection was lost.", "closed an MQTT 5 connection before answering it" + note,
                "The connection was lost."}},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        Lines rowLines;
        std::ostream rowOut(&rowLines);
        FailureLog rowFailures(rowOut);
        Watcher watcher(broker.Port());
        Door door(broker.Port(), row.mqtt5);
        Received received;
        auto client = MakeMosquittoClient(ConnectionTo(door.Port()), received.Handler(), &rowFailures);
        ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online", 8s)) << broker.Log();
        EXPECT_EQ(door.Knocks().size(), row.knocksOnline);
        watcher.Send("lv/t/next/set", "PRESS");
        EXPECT_TRUE(received.WaitFor("lv/t/next/set", "PRESS"));
        // Held, then lost: a new outage.
        std::this_thread::sleep_for(3.5s);
        door.Cut();
        ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "offline"));
        ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online", 8s)) << broker.Log();
        EXPECT_EQ(door.Knocks().size(), row.knocksAgain);
        watcher.Send("lv/t/next/set", "again");
        EXPECT_TRUE(received.WaitFor("lv/t/next/set", "again"));
        client.reset();
        // Told: each outage once, and how the broker turned MQTT 5 down, once.
        const std::vector<std::string> told = rowLines.Told();
        ASSERT_EQ(told.size(), row.told.size()) << ::testing::PrintToString(told);
        for (std::size_t i = 0; i < told.size(); ++i)
            EXPECT_NE(told[i].find(row.told[i]), std::string::npos) << told[i];
    }
}

// mqtts:// with the CA named, and with the system's CAs (here a CA folder of the test's own,
// named as OpenSSL's SSL_CERT_DIR): online again within 5 s of a broker's restart, at each
// restart.
TEST_F(MosquittoClientTest, TlsComesBackAfterTheBrokersRestartWithTheNamedCaAndTheSystemsCas)
{
    struct Row {
        const char* what;
        bool systemCas;
    };
    for (const Row row : {Row{"the CA named", false}, Row{"the system's CAs", true}}) {
        SCOPED_TRACE(row.what);
        Lines rowLines;
        std::ostream rowOut(&rowLines);
        FailureLog rowFailures(rowOut);
        RemoteConnection connection = ConnectionTo(broker.TlsPort());
        connection.broker.tls = true;
        if (row.systemCas)
            ASSERT_EQ(::setenv("SSL_CERT_DIR", broker.CaFolder().c_str(), 1), 0);
        else
            connection.caFile = broker.CaFile();
        auto client = MakeMosquittoClient(connection, {}, &rowFailures);
        {
            Watcher watcher(broker.Port());
            ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online")) << broker.Log();
        }
        for (int restart = 1; restart <= 2; ++restart) {
            SCOPED_TRACE(restart);
            broker.Stop();
            ASSERT_TRUE(broker.Start()) << broker.Log();
            const Clock::time_point started = Clock::now();
            Watcher watcher(broker.Port());
            EXPECT_TRUE(watcher.WaitFor("lv/t/availability", "online", 8s));
            EXPECT_LE(Seconds(Clock::now() - started), 5.0);
            // Held, so that the next restart starts a new outage.
            std::this_thread::sleep_for(3.5s);
        }
        client.reset();
        ::unsetenv("SSL_CERT_DIR");
        for (const std::string& line : rowLines.Told())
            EXPECT_EQ(line.find("SSL_CTX"), std::string::npos) << line;
    }
}

// Two displays named in Chinese, and one with a very long name, on one broker: each its own
// client id and topics, connected once and staying so.
TEST_F(MosquittoClientTest, DisplaysNamedInChineseStayConnectedSideBySide)
{
    const std::string longName = [] {
        std::string name;
        for (int i = 0; i < 1000; ++i)
            name += "窗";
        return name;
    }();
    Watcher watcher(broker.Port());
    std::vector<std::unique_ptr<Door>> doors;
    std::vector<std::unique_ptr<RemoteClient>> clients;
    std::vector<RemoteTopics> displays;
    for (const std::string& name : {std::string("橱窗"), std::string("前台"), longName}) {
        displays.emplace_back("lumivane", "homeassistant", name);
        doors.push_back(std::make_unique<Door>(broker.Port()));
        RemoteConnection connection = ConnectionTo(doors.back()->Port());
        connection.clientId = displays.back().ObjectId();
        connection.availabilityTopic = displays.back().Availability();
        connection.subscriptions = displays.back().CommandTopics();
        clients.push_back(MakeMosquittoClient(connection, {}, &failures));
    }
    for (const RemoteTopics& display : displays)
        ASSERT_TRUE(watcher.WaitFor(display.Availability(), "online")) << display.Base().substr(0, 40) << broker.Log();
    std::this_thread::sleep_for(10s);
    for (std::size_t i = 0; i < displays.size(); ++i) {
        SCOPED_TRACE(displays[i].Base().substr(0, 40));
        EXPECT_EQ(doors[i]->Knocks().size(), 1u);
        EXPECT_EQ(watcher.Seen(displays[i].Availability())->first, "online");
    }
    EXPECT_EQ(displays[0].Availability(), "lumivane/橱窗/availability");
    EXPECT_EQ(displays[0].ObjectId(), "lumivane__e6_a9_b1_e7_aa_97");
    EXPECT_TRUE(lines.Told().empty());
}

// Two clients of one id: the broker closes the older connection each time the other
// connects. Each tries again at the back-off's pace (1, 2, 4, 4 s ...), not once a second,
// and says so once.
TEST_F(MosquittoClientTest, TwoClientsOfOneIdTakeItOverAtTheBackOffsPaceAndSaySoOnce)
{
    Watcher watcher(broker.Port());
    std::array<Lines, 2> clientLines;
    std::array<std::unique_ptr<std::ostream>, 2> outs;
    std::array<std::unique_ptr<FailureLog>, 2> logs;
    std::array<std::unique_ptr<Door>, 2> doors;
    std::array<std::unique_ptr<RemoteClient>, 2> clients;
    const Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < 2; ++i) {
        outs[i] = std::make_unique<std::ostream>(&clientLines[i]);
        logs[i] = std::make_unique<FailureLog>(*outs[i]);
        doors[i] = std::make_unique<Door>(broker.Port());
        clients[i] = MakeMosquittoClient(ConnectionTo(doors[i]->Port()), {}, logs[i].get());
        ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online"));
        std::this_thread::sleep_for(300ms);
    }
    std::this_thread::sleep_until(start + 16s);
    clients = {};
    // Once a second each would be about 8 connections each in 16 s; at the back-off's pace
    // (waits 1, 2, 4, 4 ... with the other's between) 4 or 5.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Clock::time_point> knocks = doors[i]->Knocks();
        EXPECT_GE(knocks.size(), 3u);
        EXPECT_LE(knocks.size(), 6u);
        for (std::size_t k = 3; k < knocks.size(); ++k)
            EXPECT_GE(Seconds(knocks[k] - knocks[k - 1]), 3.0) << k;
        EXPECT_EQ(clientLines[i].With("another client connected as lumivane_client_test").size(), 1u);
        EXPECT_LE(clientLines[i].With("connected to").size(), 3u);
    }
}

// A show that stops beating while the connection holds: "offline" once its time has passed,
// and at a connection meanwhile "offline" alone, none of its state from before; its next
// beat brings "online" and the latest state back. The connection is never lost meanwhile.
TEST_F(MosquittoClientTest, AShowThatStopsBeatingReadsOfflineUntilItBeatsAgain)
{
    Watcher watcher(broker.Port());
    RemoteConnection connection = ConnectionTo(broker.Port());
    connection.showStaleAfterMs = 1500;
    auto client = MakeMosquittoClient(connection, {}, &failures);
    client->Publish("lv/t/state", "showing", true);
    ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "online")) << broker.Log();
    ASSERT_TRUE(watcher.WaitFor("lv/t/state", "showing"));

    // Beats in time keep it online.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(500ms);
        client->Beat();
    }
    EXPECT_EQ(watcher.Seen("lv/t/availability")->first, "online");

    const Clock::time_point lastBeat = Clock::now();
    ASSERT_TRUE(watcher.WaitFor("lv/t/availability", "offline", 4s));
    // Its time, and at most a turn of the network loop (1 s) and the broker's relay after.
    EXPECT_GE(Seconds(Clock::now() - lastBeat), 1.4);
    EXPECT_EQ(lines.With("connected to").size(), 1u);

    // The broker restarted (it keeps nothing): at the connection, "offline" alone.
    client->Publish("lv/t/state", "paused", true);
    broker.Stop();
    ASSERT_TRUE(broker.Start()) << broker.Log();
    {
        Watcher fresh(broker.Port());
        ASSERT_TRUE(fresh.WaitFor("lv/t/availability", "offline", 8s)) << broker.Log();
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(fresh.Seen("lv/t/state"));

        client->Beat();
        EXPECT_TRUE(fresh.WaitFor("lv/t/availability", "online", 2s));
        EXPECT_TRUE(fresh.WaitFor("lv/t/state", "paused", 2s));
    }
}

// Groups: one message on a group's topic reaches every display of the group and no other.
TEST_F(MosquittoClientTest, AGroupsCommandReachesItsDisplaysAlone)
{
    Watcher watcher(broker.Port());
    struct Display {
        const char* name;
        std::vector<std::string> groups;
    };
    const std::array kDisplays = {
        Display{"chuchuang", {"dian1"}},
        Display{"qiantai", {"dian2", "dian1"}},
        Display{"houmen", {"dian2"}},
    };
    std::vector<Received> received(kDisplays.size());
    std::vector<std::unique_ptr<RemoteClient>> clients;
    std::vector<RemoteTopics> topics;
    for (std::size_t i = 0; i < kDisplays.size(); ++i) {
        topics.emplace_back("lv", "homeassistant", kDisplays[i].name, kDisplays[i].groups);
        RemoteConnection connection = ConnectionTo(broker.Port());
        connection.clientId = std::string("lumivane_") + kDisplays[i].name;
        connection.availabilityTopic = topics[i].Availability();
        connection.subscriptions = topics[i].CommandTopics();
        clients.push_back(MakeMosquittoClient(connection, received[i].Handler(), &failures));
        ASSERT_TRUE(watcher.WaitFor(connection.availabilityTopic, "online")) << broker.Log();
    }
    // Subscribed once the availability came (the subscriptions go first on the connection).
    std::this_thread::sleep_for(300ms);
    watcher.Send("lv/zu/dian1/next/set", "PRESS");
    watcher.Send("lv/zu/dian2/pause/set", "ON");
    // The last display of each group has it: every message before it came too.
    ASSERT_TRUE(received[1].WaitFor("lv/zu/dian2/pause/set", "ON"));
    ASSERT_TRUE(received[2].WaitFor("lv/zu/dian2/pause/set", "ON"));
    ASSERT_TRUE(received[0].WaitFor("lv/zu/dian1/next/set", "PRESS"));
    std::this_thread::sleep_for(300ms);
    const std::array<std::vector<Command>, 3> kExpected = {
        std::vector<Command>{Command{CommandKind::Next}},
        std::vector<Command>{Command{CommandKind::Next}, Command{CommandKind::Pause}},
        std::vector<Command>{Command{CommandKind::Pause}},
    };
    for (std::size_t i = 0; i < kDisplays.size(); ++i) {
        std::vector<Command> commands;
        for (const auto& [topic, payload] : received[i].Messages())
            if (const std::optional<Command> command = topics[i].ParseCommand(topic, payload))
                commands.push_back(*command);
        std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return static_cast<int>(a.kind) < static_cast<int>(b.kind); });
        EXPECT_EQ(commands, kExpected[i]) << kDisplays[i].name;
    }
}
