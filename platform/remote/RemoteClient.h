#pragma once
// The link to an MQTT broker, behind one interface so that the show's side can be tested
// without a network. The network runs on the client's own threads: nothing here ever waits
// for the broker, and what it receives reaches the caller on the network thread, to be
// handed on by a queued call.
#include "FailureLog.h"
#include "RemoteControl.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumivane {

// The most a command's payload holds ("PRESS", "ON", "OFF", and room for one that is not
// understood to be told); a longer message is dropped before it is copied.
inline constexpr std::size_t kRemoteCommandLimitBytes = 64;

struct RemoteConnection {
    BrokerAddress broker;
    std::string clientId;
    std::string user;                     // empty: none
    std::optional<std::string> password;  // never written anywhere
    std::string caFile;                   // mqtts:// only; empty: the system's CAs (OpenSSL's
                                          // default places, SSL_CERT_DIR or /etc/ssl/certs)
    std::string availabilityTopic;        // the will's "offline", "online" once connected
    std::vector<std::string> subscriptions;
    // The show is taken for stuck when Beat has not been called for this long: "offline"
    // then goes out on the availability topic, from the network thread.
    int showStaleAfterMs = 30'000;
};

// A message received: its topic and payload, on the network thread. Never one the broker
// kept (retained) and hands over at a connection, nor one of more than
// kRemoteCommandLimitBytes: those are dropped, told once per topic as a note to failures.
// With MQTT 5 the broker is asked never to send a packet of more than a few kB beyond the
// longest topic subscribed to: a longer message never reaches the client at all (nor is it
// told); with MQTT 3.1.1 the library reads a message whole before it is dropped.
using RemoteMessageHandler = std::function<void(const std::string& topic, const std::string& payload)>;

class RemoteClient {
public:
    virtual ~RemoteClient() = default;
    // Publishes payload on topic without waiting. A retained publication is kept and
    // published again at each (re)connection, the latest per topic; a publication made
    // while the broker is away is sent at the next connection if retained, else dropped.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retain) = 0;
    // The show is alive (the GUI thread calls it every 10 s or so). Without it for
    // showStaleAfterMs the network thread publishes "offline" (retained) on the availability
    // topic, and at a connection meanwhile "offline" alone, none of the show's retained
    // state from before; the next beat publishes "online" and the latest retained state.
    virtual void Beat() = 0;
};

// The client over libmosquitto: it connects in MQTT 5, or in MQTT 3.1.1 where the broker
// refuses MQTT 5 (from then on) or closes an MQTT 5 connection before answering it (at the
// next try, for the connection it makes), told once. It connects at once and keeps
// reconnecting, 1 s, 2 s, then 4 s apart for the first minute of an outage, then further
// apart up to 60 s (ReconnectBackOff), telling each new reason of a failure once to failures
// (which must outlive it; none: nowhere). A connection lost before it held
// (ReconnectBackOff::Held: as when another client connects with the same id and the broker
// closes this one) is one more failed try of the outage, told once; the connections after it
// are told once one of them holds. Destroying it publishes "offline" (retained) and
// disconnects, waiting at most kRemoteStopWaitMs for the network thread; one that does not
// end by then is left to the end of the program.
inline constexpr int kRemoteStopWaitMs = 1000;
std::unique_ptr<RemoteClient> MakeMosquittoClient(
    RemoteConnection connection, RemoteMessageHandler onMessage, FailureLog* failures);

// "mqtt://host:port" or "mqtts://host:port": how the broker is named in the log.
std::string BrokerText(const BrokerAddress& broker);

} // namespace lumivane
