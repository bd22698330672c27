// The MQTT client over libmosquitto (the Mosquitto broker project's own client library,
// in Debian as libmosquitto1). Two threads of its own: the network thread connects,
// runs the library's loop and waits between tries; the publishing thread hands the
// publications to the library, so that the GUI thread only ever appends to a queue and
// never meets a lock the library holds while it talks to the network.
#include "RemoteClient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace lumivane {
namespace {

constexpr int kKeepAliveSeconds = 30;
// How long one turn of the library's loop waits for the socket: the idle thread's wake-ups.
constexpr int kLoopTimeoutMs = 1000;
// At the end: turns of the loop that flush "offline" and the disconnection.
constexpr int kFlushTurns = 10;
constexpr int kFlushTimeoutMs = 50;
constexpr std::string_view kOnline = "online";
constexpr std::string_view kOffline = "offline";
// The system's CA folder where OpenSSL's own variable names none.
constexpr const char* kSystemCaFolder = "/etc/ssl/certs";
// The most a packet from the broker may hold beyond the longest topic subscribed to (MQTT 5's
// Maximum Packet Size, asked for at each connection): a command's few bytes, the packet's
// header and the properties a sender may attach, with room to spare. The broker never sends
// a longer one, so the library never reads it; with MQTT 3.1.1 there is no such bound.
constexpr std::uint32_t kPacketRoomBytes = 4096;

std::once_flag libraryReady;

struct Publication {
    std::string topic;
    std::string payload;
    bool retain = false;
};

// What both threads and the client share; the threads hold it, so a thread left behind at
// the end finds it still there.
struct Link {
    RemoteConnection connection;
    std::string brokerText;
    FailureLog* failures = nullptr;
    mosquitto* client = nullptr;
    mosquitto_property* connectProperties = nullptr;  // MQTT 5's CONNECT: the packet bound

    ~Link() { mosquitto_property_free_all(&connectProperties); }

    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;
    bool offlineQueued = false;  // "offline" handed to the library: the network thread may disconnect
    bool connected = false;
    bool republish = false;
    // The show's last beat, and whether it has been taken for stuck since.
    std::chrono::steady_clock::time_point lastBeat = std::chrono::steady_clock::now();
    bool stale = false;
    std::map<std::string, std::string> retained;
    std::vector<Publication> pending;  // not retained, while connected
    int threadsRunning = 0;
    std::condition_variable ended;

    // Held while the handler runs, so clearing the handler waits for a call in progress and no
    // later call begins. A handler may call Publish, which takes the other mutex, but must not
    // destroy the client, whose destructor takes this one.
    std::mutex handlerMutex;
    RemoteMessageHandler handler;

    // The network thread's alone.
    std::thread::id networkThread;
    std::string lastError;
    bool connectedThisTry = false;
    std::chrono::steady_clock::time_point connectedAt;
    // Since a connection was lost before it held: connections are told once they hold.
    bool quiet = false;
    // Messages dropped before the handler, told once per topic: what and where.
    std::set<std::pair<char, std::string>> toldDropped;
    // MQTT 5 unless the broker refused it (then 3.1.1 for good) or closed an MQTT 5
    // connection before answering (then 3.1.1 at the next try, and for that connection).
    bool v5 = true;
    bool v5Refused = false;
    bool v311Next = false;
    std::string v5Failure;  // how the broker turned MQTT 5 down, for the note
    bool toldV311 = false;
    bool connackThisTry = false;
    int serverReason = 0;  // MQTT 5: the reason of the broker's DISCONNECT in this try

    void fail(const std::string& reason)
    {
        if (failures)
            failures->Tell(FailureKind::Remote, {brokerText, reason});
    }
};

void TellConnected(Link& link)
{
    if (link.failures) {
        link.failures->Forget(FailureKind::Remote, link.brokerText);
        link.failures->Note("remote control: connected to " + link.brokerText + " as " + link.connection.clientId);
    }
}

// Once per topic and kind of drop ('r' retained, 's' too big): commands that come again and
// again (a retained one at each connection, a flood) write one line.
void TellDropped(Link& link, char kind, const std::string& topic, const std::string& text)
{
    if (link.failures && link.toldDropped.emplace(kind, topic).second)
        link.failures->Note(text);
}

// A CONNACK's refusal in MQTT 3.1.1's words; MQTT 5's codes of the same meaning in the
// same words, the others in MQTT 5's.
std::string RefusalText(int code, bool v5)
{
    if (!v5)
        return mosquitto_connack_string(code);
    switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION: return mosquitto_connack_string(CONNACK_REFUSED_PROTOCOL_VERSION);
    case MQTT_RC_CLIENTID_NOT_VALID: return mosquitto_connack_string(CONNACK_REFUSED_IDENTIFIER_REJECTED);
    case MQTT_RC_SERVER_UNAVAILABLE: return mosquitto_connack_string(CONNACK_REFUSED_SERVER_UNAVAILABLE);
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD: return mosquitto_connack_string(CONNACK_REFUSED_BAD_USERNAME_PASSWORD);
    case MQTT_RC_NOT_AUTHORIZED: return mosquitto_connack_string(CONNACK_REFUSED_NOT_AUTHORIZED);
    default: return std::string("Connection Refused: ") + mosquitto_reason_string(code) + ".";
    }
}

void OnConnect(mosquitto* client, void* data, int code)
{
    Link& link = *static_cast<Link*>(data);
    link.connackThisTry = true;
    if (code != 0) {
        link.lastError = "refused: " + RefusalText(code, link.v5);
        // A 3.1.1 broker answers an MQTT 5 CONNECT in 3.1.1 ("unacceptable protocol version"),
        // which the library hands over as MQTT 5's code.
        if (link.v5 && (code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || code == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            link.v5Refused = true;
            link.v5Failure = "refused MQTT 5 (" + RefusalText(code, true) + ")";
        }
        return;
    }
    if (!link.v5 && !link.toldV311 && link.failures) {
        link.toldV311 = true;
        link.failures->Note("remote control: " + link.brokerText + " " + link.v5Failure +
            "; connected with MQTT 3.1.1, with which a message too long for a command is read whole before it is "
            "dropped");
    }
    link.connectedThisTry = true;
    link.connectedAt = std::chrono::steady_clock::now();
    for (const std::string& topic : link.connection.subscriptions)
        mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
    if (!link.quiet)
        TellConnected(link);
    std::lock_guard lock(link.mutex);
    link.connected = true;
    link.republish = true;
    link.wake.notify_all();
}

void OnDisconnect(mosquitto*, void* data, int code)
{
    Link& link = *static_cast<Link*>(data);
    // MQTT 5: the broker's DISCONNECT hands its reason over (128 and up: an error); the
    // library's own codes are below.
    if (code >= MQTT_RC_UNSPECIFIED) {
        link.serverReason = code;
        link.lastError = std::string("the broker closed the connection: ") + mosquitto_reason_string(code);
    }
    std::lock_guard lock(link.mutex);
    link.connected = false;
    link.pending.clear();
}

void OnMessage(mosquitto*, void* data, const mosquitto_message* message)
{
    Link& link = *static_cast<Link*>(data);
    const std::string topic = message->topic ? message->topic : "";
    // A command is an act: one the broker keeps (retained) would be acted on again at every
    // start and every connection. The broker sets the flag only on what it kept and hands
    // over at a subscription; a retained command published while connected arrives without
    // it and acts once.
    if (message->retain) {
        TellDropped(link, 'r', topic,
            "remote control: a retained message on " + topic +
                " is ignored: commands act when they are sent, never again at a connection "
                "(an empty retained message on the topic clears it)");
        return;
    }
    // Dropped before it is copied: a command is a few bytes.
    if (message->payloadlen < 0 || static_cast<std::size_t>(message->payloadlen) > kRemoteCommandLimitBytes) {
        TellDropped(link, 's', topic,
            "remote control: a message of " + std::to_string(message->payloadlen) + " bytes on " + topic +
                " is ignored: commands are at most " + std::to_string(kRemoteCommandLimitBytes) + " bytes");
        return;
    }
    const std::string payload(static_cast<const char*>(message->payload),
        message->payload ? static_cast<std::size_t>(message->payloadlen) : 0);
    std::lock_guard lock(link.handlerMutex);
    if (link.handler)
        link.handler(topic, payload);
}

void OnLog(mosquitto*, void* data, int level, const char* text)
{
    // The library logs from the thread that calls it: only the network thread's errors
    // explain a failed connection.
    Link& link = *static_cast<Link*>(data);
    if (level == MOSQ_LOG_ERR && text && std::this_thread::get_id() == link.networkThread)
        link.lastError = text;
}

void Publish(Link& link, const Publication& publication, int qos)
{
    mosquitto_publish(link.client, nullptr, publication.topic.c_str(), static_cast<int>(publication.payload.size()),
        publication.payload.data(), qos, publication.retain);
}

void Publishing(std::shared_ptr<Link> link)
{
    std::unique_lock lock(link->mutex);
    for (;;) {
        link->wake.wait(lock, [&] {
            return link->stopRequested || (link->connected && (link->republish || !link->pending.empty()));
        });
        if (link->stopRequested)
            break;
        std::vector<Publication> batch;
        if (link->republish) {
            link->republish = false;
            // A stuck show's state is its state from before: not sent again until it beats.
            batch.push_back({link->connection.availabilityTopic, std::string(link->stale ? kOffline : kOnline), true});
            if (!link->stale)
                for (const auto& [topic, payload] : link->retained)
                    batch.push_back({topic, payload, true});
        }
        for (Publication& publication : link->pending)
            batch.push_back(std::move(publication));
        link->pending.clear();
        lock.unlock();
        for (const Publication& publication : batch)
            Publish(*link, publication, publication.retain ? 1 : 0);
        lock.lock();
    }
    const bool connected = link->connected;
    lock.unlock();
    // Wakes the network thread's loop, which then sees the stop.
    if (connected)
        Publish(*link, {link->connection.availabilityTopic, std::string(kOffline), true}, 1);
    lock.lock();
    link->offlineQueued = true;
    link->wake.notify_all();
    --link->threadsRunning;
    link->ended.notify_all();
}

// OpenSSL's variable for its CA folders (a list, ':' between), else the system's folder.
const char* SystemCaFolder()
{
    const char* folder = std::getenv("SSL_CERT_DIR");
    return folder && *folder ? folder : kSystemCaFolder;
}

// The text left by a callback comes first, as it says more than the code. MOSQ_ERR_ERRNO only
// means that the reason is in errno, so that is read before the library's general text is used.
std::string ErrorText(Link& link, int code)
{
    if (!link.lastError.empty())
        return link.lastError;
    if (code == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(code);
}

// One try in this try's protocol: MQTT 5 with the packet bound, or 3.1.1 without.
int Connect(Link& link)
{
    const std::string& host = link.connection.broker.host;
    const int port = link.connection.broker.port;
    mosquitto_int_option(link.client, MOSQ_OPT_PROTOCOL_VERSION, link.v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    if (link.v5)
        return mosquitto_connect_bind_v5(link.client, host.c_str(), port, kKeepAliveSeconds, nullptr,
            link.connectProperties);
    return mosquitto_connect(link.client, host.c_str(), port, kKeepAliveSeconds);
}

// On the network thread, at each turn of the loop: a show that has not beaten for its time
// is stuck, and "offline" goes out once.
void WatchShow(Link& link)
{
    std::lock_guard lock(link.mutex);
    if (link.stale || std::chrono::steady_clock::now() - link.lastBeat <
            std::chrono::milliseconds(link.connection.showStaleAfterMs))
        return;
    link.stale = true;
    if (!link.connected)
        return;
    link.pending.push_back({link.connection.availabilityTopic, std::string(kOffline), true});
    link.wake.notify_all();
}

void Networking(std::shared_ptr<Link> link)
{
    link->networkThread = std::this_thread::get_id();
    ReconnectBackOff backOff;
    bool outage = false;
    std::chrono::steady_clock::time_point outageBegan;
    for (;;) {
        {
            std::lock_guard lock(link->mutex);
            if (link->stopRequested)
                break;
        }
        link->lastError.clear();
        link->connectedThisTry = false;
        link->connackThisTry = false;
        link->serverReason = 0;
        link->v5 = !link->v5Refused && !link->v311Next;
        int code = Connect(*link);
        const bool reached = code == MOSQ_ERR_SUCCESS;
        bool stopping = false;
        // Whether this try's connection has held long enough to end the outage; after a loss
        // that came too soon, the connections are told only once one has held.
        const auto held = [&] {
            return link->connectedThisTry &&
                backOff.Held(std::chrono::duration<double>(std::chrono::steady_clock::now() - link->connectedAt).count());
        };
        if (code == MOSQ_ERR_SUCCESS) {
            for (;;) {
                code = mosquitto_loop(link->client, kLoopTimeoutMs, 1);
                WatchShow(*link);
                if (link->quiet && held()) {
                    link->quiet = false;
                    TellConnected(*link);
                }
                {
                    std::lock_guard lock(link->mutex);
                    stopping = link->stopRequested;
                }
                if (code != MOSQ_ERR_SUCCESS || stopping)
                    break;
            }
        }
        if (stopping) {
            // Waits for the publishing thread's "offline", then sends it and the disconnection.
            {
                std::unique_lock lock(link->mutex);
                link->wake.wait_for(lock, std::chrono::milliseconds(kRemoteStopWaitMs), [&] { return link->offlineQueued; });
            }
            mosquitto_disconnect(link->client);
            for (int turn = 0; turn < kFlushTurns; ++turn)
                if (mosquitto_loop(link->client, kFlushTimeoutMs, 1) != MOSQ_ERR_SUCCESS)
                    break;
            break;
        }
        {
            std::lock_guard lock(link->mutex);
            link->connected = false;
            link->pending.clear();
            if (link->stopRequested)
                break;
        }
        // Refused for its protocol: MQTT 3.1.1 at once, neither a failure nor a wait.
        if (link->v5 && link->v5Refused)
            continue;
        // Closed before any answer: a broker that takes no MQTT 5 may do that; the next try
        // is in 3.1.1, which is kept for the connection it makes (MQTT 5 again after it).
        link->v311Next = link->v5 && reached && !link->connackThisTry && link->lastError.empty() &&
            (code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_ERRNO);
        if (link->v311Next)
            link->v5Failure = "closed an MQTT 5 connection before answering it";
        // An outage begins with the loss of a connection that held, or with the first try
        // that failed; a connection lost sooner is one more failed try of the outage.
        const auto now = std::chrono::steady_clock::now();
        const bool connectionHeld = held();
        std::string reason = ErrorText(*link, code);
        if (connectionHeld) {
            if (link->quiet)
                TellConnected(*link);
            link->quiet = false;
        } else if (link->connectedThisTry) {
            // The broker closed it without a word: with MQTT 3.1.1 that is what a broker
            // does to a client whose id another client has just connected with.
            if (code == MOSQ_ERR_CONN_LOST && link->lastError.empty())
                reason = "the broker closed the connection soon after it was made (is another client connected as " +
                    link->connection.clientId + "?); trying again at the back-off's pace";
            else if (link->serverReason == MQTT_RC_SESSION_TAKEN_OVER)
                reason = "the broker closed the connection soon after it was made (session taken over: another "
                         "client connected as " +
                    link->connection.clientId + "); trying again at the back-off's pace";
            link->quiet = true;
        }
        if (connectionHeld || !outage) {
            backOff.Reset();
            outage = true;
            outageBegan = now;
        }
        link->fail(reason);
        const int delay = backOff.Failed(std::chrono::duration<double>(now - outageBegan).count());
        std::unique_lock lock(link->mutex);
        link->wake.wait_for(lock, std::chrono::seconds(delay), [&] { return link->stopRequested; });
        if (link->stopRequested)
            break;
    }
    std::lock_guard lock(link->mutex);
    --link->threadsRunning;
    link->ended.notify_all();
}

class MosquittoClient final : public RemoteClient {
public:
    MosquittoClient(RemoteConnection connection, RemoteMessageHandler onMessage, FailureLog* failures)
        : link_(std::make_shared<Link>())
    {
        std::call_once(libraryReady, [] { mosquitto_lib_init(); });
        link_->connection = std::move(connection);
        link_->brokerText = BrokerText(link_->connection.broker);
        link_->failures = failures;
        link_->handler = std::move(onMessage);
        // Without a working set-up no thread starts and threadsRunning stays 0. Publish then just
        // stores retained values, and the destructor finds nothing to wait for.
        if (!setUp())
            return;
        link_->threadsRunning = 2;
        try {
            publisher_ = std::thread(Publishing, link_);
            network_ = std::thread(Networking, link_);
        } catch (const std::system_error& error) {
            link_->fail(std::string("no thread: ") + error.what());
            stopThreads();
        }
    }

    ~MosquittoClient() override
    {
        {
            // Cleared before the threads are stopped, so the caller gets no message during the
            // wind-down, nor later from a thread that was left behind.
            std::lock_guard lock(link_->handlerMutex);
            link_->handler = nullptr;
        }
        stopThreads();
    }

    void Publish(const std::string& topic, const std::string& payload, bool retain) override
    {
        std::lock_guard lock(link_->mutex);
        // Stored even while disconnected; the next connection sends it from here.
        if (retain)
            link_->retained[topic] = payload;
        if (!link_->connected)
            return;
        if (retain) {
            // Published again from the latest retained value, once per batch.
            auto same = std::find_if(link_->pending.begin(), link_->pending.end(),
                [&](const Publication& publication) { return publication.retain && publication.topic == topic; });
            // The waiting entry takes the new payload in place: three quick changes of one topic
            // send just the last, at the first one's position in the queue. No wake-up is needed,
            // as queuing that entry already gave one.
            if (same != link_->pending.end()) {
                same->payload = payload;
                return;
            }
        }
        link_->pending.push_back({topic, payload, retain});
        link_->wake.notify_all();
    }

    void Beat() override
    {
        std::lock_guard lock(link_->mutex);
        link_->lastBeat = std::chrono::steady_clock::now();
        if (!link_->stale)
            return;
        link_->stale = false;
        // "online" and the state as the show has it now, as at a connection.
        if (link_->connected) {
            link_->republish = true;
            link_->wake.notify_all();
        }
    }

private:
    bool setUp()
    {
        const RemoteConnection& connection = link_->connection;
        mosquitto* client = mosquitto_new(connection.clientId.c_str(), true, link_.get());
        if (!client) {
            link_->fail(std::string("no client: ") + std::strerror(errno));
            return false;
        }
        link_->client = client;
        mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_threaded_set(client, true);
        mosquitto_connect_callback_set(client, OnConnect);
        mosquitto_disconnect_callback_set(client, OnDisconnect);
        mosquitto_message_callback_set(client, OnMessage);
        mosquitto_log_callback_set(client, OnLog);
        const std::string offline(kOffline);
        int code = mosquitto_will_set(client, connection.availabilityTopic.c_str(), static_cast<int>(offline.size()),
            offline.data(), 1, true);
        std::size_t longestTopic = 0;
        for (const std::string& topic : connection.subscriptions)
            longestTopic = std::max(longestTopic, topic.size());
        if (code == MOSQ_ERR_SUCCESS)
            code = mosquitto_property_add_int32(&link_->connectProperties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                kPacketRoomBytes + static_cast<std::uint32_t>(longestTopic));
        if (code == MOSQ_ERR_SUCCESS && !connection.user.empty())
            code = mosquitto_username_pw_set(
                client, connection.user.c_str(), connection.password ? connection.password->c_str() : nullptr);
        if (code == MOSQ_ERR_SUCCESS && connection.broker.tls) {
            // The certificate and the host name are always verified.
            if (connection.caFile.empty()) {
                // The system's CAs: OpenSSL's default places (SSL_CERT_FILE and SSL_CERT_DIR
                // where set), and the system's CA folder as the capath too. Without a cafile or
                // a capath, libmosquitto 2.0.11 refuses to set its TLS context up again at the
                // next connection ("MOSQ_OPT_SSL_CTX_WITH_DEFAULTS used without specifying
                // cafile, capath or psk"), and the client would never reconnect.
                code = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
                if (code == MOSQ_ERR_SUCCESS)
                    code = mosquitto_tls_set(client, nullptr, SystemCaFolder(), nullptr, nullptr, nullptr);
            } else
                code = mosquitto_tls_set(client, connection.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            if (code == MOSQ_ERR_SUCCESS)
                code = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
            if (code == MOSQ_ERR_SUCCESS)
                code = mosquitto_tls_insecure_set(client, false);
        }
        if (code != MOSQ_ERR_SUCCESS) {
            link_->fail(std::string("not set up: ") + ErrorText(*link_, code));
            return false;
        }
        return true;
    }

    // Can run twice, from the constructor's catch and again from the destructor; the joinable
    // tests and the null client make the second run skip what is already done.
    void stopThreads()
    {
        std::unique_lock lock(link_->mutex);
        link_->stopRequested = true;
        link_->wake.notify_all();
        // Twice the stop wait, 2000 ms, because the network thread may itself spend up to 1000 ms
        // waiting for offlineQueued before it flushes.
        const bool ended = link_->ended.wait_for(lock, std::chrono::milliseconds(kRemoteStopWaitMs) * 2,
            [&] { return link_->threadsRunning == 0; });
        lock.unlock();
        if (ended) {
            if (publisher_.joinable())
                publisher_.join();
            if (network_.joinable())
                network_.join();
            if (link_->client)
                mosquitto_destroy(link_->client);
            link_->client = nullptr;
        } else {
            // A connection stuck in the kernel: the thread and its client stay to the end.
            if (publisher_.joinable())
                publisher_.detach();
            if (network_.joinable())
                network_.detach();
        }
    }

    std::shared_ptr<Link> link_;
    std::thread publisher_;
    std::thread network_;
};

} // namespace

std::string BrokerText(const BrokerAddress& broker)
{
    const bool ipv6 = broker.host.find(':') != std::string::npos;
    return std::string(broker.tls ? "mqtts://" : "mqtt://") + (ipv6 ? "[" : "") + broker.host + (ipv6 ? "]" : "") +
        ":" + std::to_string(broker.port);
}

std::unique_ptr<RemoteClient> MakeMosquittoClient(
    RemoteConnection connection, RemoteMessageHandler onMessage, FailureLog* failures)
{
    return std::make_unique<MosquittoClient>(std::move(connection), std::move(onMessage), failures);
}

} // namespace lumivane
