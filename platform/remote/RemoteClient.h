#pragma once
// The link to an MQTT broker, behind one interface so that the show's side can be tested
// without a network. The network runs on the client's own threads: nothing here ever waits
// for the broker, and what it receives reaches the caller on the network thread, to be
// handed on by a queued call.
#include "FailureLog.h"
#include "RemoteControl.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane {

struct RemoteConnection {
    BrokerAddress broker;
    std::string clientId;
    std::string user;                     // empty: none
    std::optional<std::string> password;  // never written anywhere
    std::string caFile;                   // mqtts:// only; empty: the system's CAs
    std::string availabilityTopic;        // the will's "offline", "online" once connected
    std::vector<std::string> subscriptions;
};

// A message received: its topic and payload, on the network thread.
using RemoteMessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;

class RemoteClient {
public:
    virtual ~RemoteClient() = default;
    // Publishes payload on topic without waiting. A retained publication is kept and
    // published again at each (re)connection, the latest per topic; a publication made
    // while the broker is away is sent at the next connection if retained, else dropped.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
};

// The client over libmosquitto: it connects at once and keeps reconnecting, 1 s, 2 s, then
// 4 s apart for the first minute of an outage, then further apart up to 60 s
// (ReconnectBackOff), telling each new reason of a failure once to failures (which must outlive
// it; none: nowhere). Destroying it publishes "offline" (retained) and disconnects,
// waiting at most kRemoteStopWaitMs for the network thread; one that does not end by
// then is left to the end of the program.
inline constexpr int kRemoteStopWaitMs = 1000;
std::unique_ptr<RemoteClient> MakeMosquittoClient(
    RemoteConnection connection, RemoteMessageHandler onMessage, FailureLog* failures);

// "mqtt://host:port" or "mqtts://host:port": how the broker is named in the log.
std::string BrokerText(const BrokerAddress& broker);

} // namespace lumivane
