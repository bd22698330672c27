#pragma once
// Remote control over MQTT, the parts without a network: the optional section of opt.ini
// that turns it on, the topics of one display, Home Assistant's discovery configs, the
// commands a payload may carry, and the texts of the show's state.
//
//   [yuancheng]
//   fuwuqi=mqtts://broker.example:8883   the broker; mqtt:// (1883) or mqtts:// (8883)
//   mingcheng=chuangkou                  the display's name; default: the host name
//   yonghu=lumivane                      the user; default: none
//   mimawenjian=/etc/lumivane/mqtt.pw    a file holding the password, readable by its owner alone
//   zhengshu=/etc/lumivane/ca.pem        the CA of mqtts://; default: the system's CAs
//   zhuti=lumivane                       the topic prefix
//   faxian=homeassistant                 Home Assistant's discovery prefix
//   zu=dian1,chuchuang                   groups: commands on <zhuti>/zu/<name>/... too
//   tupian=10                            the window's picture at most once in so many
//                                        seconds; 0: none
//
// Without fuwuqi nothing of this runs and no socket is opened.
#include "Command.h"
#include "IniFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumivane {

inline constexpr std::string_view kRemoteSection = "yuancheng";
inline constexpr std::string_view kRemoteBrokerKey = "fuwuqi";
inline constexpr std::string_view kRemoteNameKey = "mingcheng";
inline constexpr std::string_view kRemoteUserKey = "yonghu";
inline constexpr std::string_view kRemotePasswordFileKey = "mimawenjian";
inline constexpr std::string_view kRemoteCaFileKey = "zhengshu";
inline constexpr std::string_view kRemoteTopicPrefixKey = "zhuti";
inline constexpr std::string_view kRemoteDiscoveryPrefixKey = "faxian";
inline constexpr std::string_view kRemoteGroupsKey = "zu";
inline constexpr std::string_view kRemoteImageIntervalKey = "tupian";

inline constexpr std::string_view kDefaultTopicPrefix = "lumivane";
inline constexpr std::string_view kDefaultDiscoveryPrefix = "homeassistant";
inline constexpr int kDefaultImageIntervalSeconds = 10;
inline constexpr int kLongestImageIntervalSeconds = 86'400;

struct BrokerAddress {
    bool tls = false;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;

    bool operator==(const BrokerAddress&) const = default;
};

// mqtt://host[:port] or mqtts://host[:port] (IPv6 in brackets), nothing after; none for
// anything else (a user or a path in it, a port outside 1..65535, another scheme).
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text);

// localhost, 127.0.0.0/8 and ::1: a password sent there in clear leaves no machine.
bool IsLoopbackHost(std::string_view host);

// A display's name as its topic level: ASCII letters, digits, '_' and '-' kept, every other
// ASCII byte (among them '/', '+', '#' and blanks) '_', characters beyond ASCII kept as
// they are (UTF-8); an empty name gives "lumivane". A name that is not text MQTT allows in
// a topic (not UTF-8, or a character such as U+0085 or U+FFFE that brokers refuse) gives
// IdSafeName's form instead. Two names give the same level only when they differ in ASCII
// bytes other than letters, digits and '-' alone ("a b" and "a_b").
std::string TopicSafeName(std::string_view name);

// The same name as an ASCII id (the client id, Home Assistant's node and object ids): a
// name of ASCII alone gives what TopicSafeName gives; in a name with any byte beyond ASCII,
// letters, digits and '-' stay, '_' (from the name or from the ASCII bytes made '_') becomes
// "__", and each byte beyond ASCII '_' and its two hex digits (lowercase). So two names with
// bytes beyond ASCII give the same id exactly when they give the same topic level; a name of
// ASCII alone can meet such an id only when it is written as one ("_e6_a9_b1").
std::string IdSafeName(std::string_view name);

// A value of the section that cannot be used, and what the program does instead.
struct RemoteSettingProblem {
    std::string key;
    std::string value;
    std::string consequence;
};

struct RemoteSettings {
    BrokerAddress broker;
    std::string displayName;   // as given, for Home Assistant's device
    std::string user;          // empty: none
    std::string passwordFile;  // empty: none
    std::string caFile;        // empty: the system's CAs
    std::string topicPrefix;
    std::string discoveryPrefix;
    // The groups' names as given: each its own level under <topicPrefix>/zu.
    std::vector<std::string> groups;
    // The least time between two pictures of the window; 0: none published.
    int imageIntervalSeconds = kDefaultImageIntervalSeconds;
};

struct RemoteSettingsRead {
    std::optional<RemoteSettings> settings;  // none: remote control off
    std::vector<RemoteSettingProblem> problems;
};

// The section as the file holds it now; hostName is the display's default name.
RemoteSettingsRead ReadRemoteSettings(const IniFile& ini, const std::string& hostName);

// The password file: its first line without its line end (and without a UTF-8 byte-order
// mark before it, as some editors write). Refused (the reason, which
// never holds the file's content) when it is no regular file, when its group or others
// have any permission on it, when it cannot be read or its first line is empty.
struct SecretRead {
    std::optional<std::string> secret;
    std::string problem;
};
SecretRead ReadSecretFile(const std::string& path);

// The waits between tries to reach the broker while it cannot be reached: 1 s, 2 s, then
// 4 s between tries while the outage (since the connection was lost, or since the first
// try that failed) is younger than a minute, so that a broker back after a short stop is
// found within seconds; after that doubling, 8 s, 16 s ... at most 60 s.
class ReconnectBackOff {
public:
    static constexpr int kPlateauSeconds = 4;
    static constexpr int kPlateauUntilSeconds = 60;
    static constexpr int kLongestSeconds = 60;

    // A try failed, outageSeconds after the outage began: the wait before the next try.
    constexpr int Failed(double outageSeconds)
    {
        ++failures_;
        if (failures_ == 1)
            delay_ = 1;
        else if (delay_ < kPlateauSeconds || outageSeconds >= kPlateauUntilSeconds)
            delay_ = delay_ * 2 < kLongestSeconds ? delay_ * 2 : kLongestSeconds;
        return delay_;
    }
    // Connected: the next outage starts again at 1 s.
    constexpr void Reset()
    {
        failures_ = 0;
        delay_ = 0;
    }
    // A connection that had held for connectedSeconds was lost: whether it ends the outage
    // (Reset) or counts as one more failed try of it. One lost sooner than kHeldWaits times
    // the latest wait is a try that failed: a broker that closes the connection soon after
    // taking it, as one does for a client whose id another client takes over, is tried at the
    // back-off's pace instead of once a second. With two clients of one id the one that waits
    // longer holds the connection for at most about twice the other's wait, so the pace holds.
    static constexpr int kHeldWaits = 3;
    constexpr bool Held(double connectedSeconds) const { return connectedSeconds >= kHeldWaits * delay_; }

private:
    int failures_ = 0;
    int delay_ = 0;
};

// What a display tells of its show.
enum class ShowState { Showing, Paused, ClosedByHours, DarkFromAfar, NoPictures, Failing };
std::string_view ShowStateText(ShowState state);

// The topics of one display: <prefix>/<TopicSafeName>/..., and the command topics of its
// groups, <prefix>/zu/<TopicSafeName of the group>/<entity>/set.
class RemoteTopics {
public:
    RemoteTopics(std::string_view topicPrefix, std::string_view discoveryPrefix, std::string_view displayName,
        const std::vector<std::string>& groups = {});

    const std::string& Base() const { return base_; }
    const std::string& ObjectId() const { return objectId_; }  // lumivane_<IdSafeName>: the device's identity
    std::string Availability() const { return base_ + "/availability"; }
    std::string State(std::string_view entity) const { return base_ + "/" + std::string(entity); }
    std::string Command(std::string_view entity) const { return base_ + "/" + std::string(entity) + "/set"; }
    // The command topics to subscribe to, and no others: one per entity that takes commands,
    // the display's own, then each group's (two names of one level are one group).
    std::vector<std::string> CommandTopics() const;
    std::string Discovery(std::string_view component, std::string_view entity) const;
    const std::string& DiscoveryPrefix() const { return discoveryPrefix_; }

    // The command a message on topic carries, on the display's own topics or a group's;
    // none for another topic or a payload that is not understood. A button takes PRESS, a switch ON and OFF, the number of a
    // picture what ParsePictureNumber takes (whether the show has that picture is the
    // show's to say).
    std::optional<lumivane::Command> ParseCommand(std::string_view topic, std::string_view payload) const;

private:
    std::string base_;
    std::vector<std::string> groupBases_;
    std::string objectId_;
    std::string discoveryPrefix_;
};

// The entities' names under the base topic.
inline constexpr std::string_view kNextEntity = "next";
inline constexpr std::string_view kPreviousEntity = "previous";
inline constexpr std::string_view kRestartEntity = "restart";
inline constexpr std::string_view kPauseEntity = "pause";
inline constexpr std::string_view kDisplayEntity = "display";
inline constexpr std::string_view kGoToEntity = "goto";
inline constexpr std::string_view kPictureEntity = "picture";
inline constexpr std::string_view kPositionEntity = "position";
inline constexpr std::string_view kStateEntity = "state";
inline constexpr std::string_view kShownAtEntity = "shown_at";
inline constexpr std::string_view kImageEntity = "image";
inline constexpr std::string_view kScreenEntity = "screen";
inline constexpr std::string_view kFailuresEntity = "failures";
inline constexpr std::string_view kMusicEntity = "music";
inline constexpr std::string_view kProgrammeEntity = "programme";
// The machine's health (Health.h): announced once the system offers a value.
inline constexpr std::string_view kCpuTemperatureEntity = "cpu_temperature";
inline constexpr std::string_view kUnderVoltageEntity = "under_voltage";
inline constexpr std::string_view kUnderVoltageSinceBootEntity = "under_voltage_since_boot";
inline constexpr std::string_view kThrottledEntity = "throttled";
inline constexpr std::string_view kThrottledSinceBootEntity = "throttled_since_boot";
inline constexpr std::string_view kFreeSpaceEntity = "free_space";
inline constexpr std::string_view kMemoryEntity = "memory";
// Always announced: the program knows them.
inline constexpr std::string_view kUptimeEntity = "uptime";
inline constexpr std::string_view kVersionEntity = "version";

// A picture's number as a payload: decimal digits alone, blanks (space, tab) around them
// allowed, from 1 to the largest 32-bit value. None for anything else: empty, a sign, a
// fraction ("2.5"), 0, a number beyond the range.
std::optional<std::int32_t> ParsePictureNumber(std::string_view text);

// The largest number Home Assistant's box for going to a picture takes.
inline constexpr std::int32_t kGoToLargestNumber = 1'000'000;

// The retained discovery configs of every entity the program always offers: (topic, JSON).
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(
    const RemoteTopics& topics, std::string_view displayName, std::string_view softwareVersion);
// The config of one entity, of those above or of a health value once the system offers it;
// none for a name that is no entity.
std::optional<std::pair<std::string, std::string>> DiscoveryConfig(const RemoteTopics& topics,
    std::string_view displayName, std::string_view softwareVersion, std::string_view entity);

// text as a JSON string, quotes included.
std::string JsonString(std::string_view text);

} // namespace lumivane
