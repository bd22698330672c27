/*
 * Reads the remote control's settings and password file, and builds the MQTT topics, command
 * parsing and Home Assistant discovery configs of a display. ReadRemoteSettings yields the
 * prefixes, name and groups that the RemoteTopics constructor takes, and that object then gives
 * the topics. The constant table kEntities is shared by CommandTopics, ParseCommand and the
 * discovery functions, which keeps the topics listed, the payloads accepted and the configs
 * announced in step. Names go through TopicSafeName or IdSafeName before they enter a topic or an
 * id, and names and topics go through JsonString before they enter a config. Unusable input comes
 * back as nullopt or a problem text.
 */
#include "RemoteControl.h"

#include "TextTrim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumivane {
namespace {

constexpr std::string_view kPlainScheme = "mqtt://";
constexpr std::string_view kTlsScheme = "mqtts://";
// The most bytes ReadSecretFile takes from the file, whatever its size.
constexpr std::size_t kSecretFileLimit = 4096;

// Letters, digits and three marks only, so '/', '@' and blanks are refused: an address with a
// path, a trailing slash or a user name before the host does not parse.
bool IsHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_';
}

// Hex digits, colons, and dots for forms with an embedded IPv4 address. This checks the characters
// only, not whether they form an address.
bool IsIpv6Byte(char c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

// A key of the section; a missing key reads as empty.
std::string Read(const IniFile& ini, std::string_view key)
{
    // ReadString trims before it takes off quotes, so blanks inside the quotes are trimmed here.
    // The copy must be made in this expression, because the text being trimmed is a temporary that
    // ends with it.
    return std::string(TrimBlanks(ini.ReadString(kRemoteSection, key, "")));
}

// A topic prefix: non-empty, no wildcard, no empty level, no NUL.
bool IsTopicPrefix(std::string_view text)
{
    // A slash at either end or two in a row would make an empty level. Several levels, as in
    // "site/floor", are accepted.
    if (text.empty() || text.front() == '/' || text.back() == '/' || text.find("//") != std::string_view::npos)
        return false;
    for (char c : text)
        if (c == '+' || c == '#' || c == '\0')
            return false;
    return true;
}

} // namespace

// Takes scheme, host and optional port, and must use up the whole text. The scheme is matched in
// lower case only.
std::optional<BrokerAddress> ParseBrokerAddress(std::string_view text)
{
    BrokerAddress address;
    if (text.starts_with(kTlsScheme)) {
        address.tls = true;
        text.remove_prefix(kTlsScheme.size());
    } else if (text.starts_with(kPlainScheme)) {
        text.remove_prefix(kPlainScheme.size());
    } else {
        return std::nullopt;
    }
    std::string_view portText;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:1884"
    // gives host "::1" and leaves ":1884". A closing bracket at 1 means "[]", an empty host.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || close == 1)
            return std::nullopt;
        const std::string_view host = text.substr(1, close - 1);
        for (char c : host)
            if (!IsIpv6Byte(c))
                return std::nullopt;
        address.host = std::string(host);
        text.remove_prefix(close + 1);
        if (!text.empty()) {
            // After the bracket there may be nothing or a port; other text is refused.
            if (text.front() != ':')
                return std::nullopt;
            portText = text.substr(1);
            if (portText.empty())
                return std::nullopt;
        }
    } else {
        // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1"
        // leaves ":1" as its port, which is not a number.
        const std::size_t colon = text.find(':');
        const std::string_view host = text.substr(0, colon);
        if (host.empty())
            return std::nullopt;
        for (char c : host)
            if (!IsHostByte(c))
                return std::nullopt;
        address.host = std::string(host);
        if (colon != std::string_view::npos) {
            portText = text.substr(colon + 1);
            if (portText.empty())
                return std::nullopt;
        }
    }
    // Empty here means that no colon was written, because "host:" was refused above. The defaults
    // are the usual MQTT ports with and without TLS.
    if (portText.empty()) {
        address.port = address.tls ? 8883 : 1883;
        return address;
    }
    // Parsed in a wider type so that the range test comes before the cast: 70000 is refused here,
    // where 16 bits would have turned it into 4464. The end check refuses text after the digits,
    // as in "1883/".
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port == 0 || port > 65535 ||
        portText.front() == '+')
        return std::nullopt;
    address.port = static_cast<std::uint16_t>(port);
    return address;
}

// Judges the text alone and looks up no name, so another name that resolves to this machine gives
// false.
bool IsLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "::1")
        return true;
    // 127.a.b.c, dotted decimal only.
    if (!host.starts_with("127."))
        return false;
    int parts = 0;
    std::size_t start = 0;
    // The bound includes the size so that a trailing dot yields one more, empty part and is
    // refused: "127.0.0.1." is false. Without one, start moves to size + 1 after the last part and
    // the loop ends.
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string_view::npos)
            dot = host.size();
        const std::string_view part = host.substr(start, dot - start);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // Each part must be a whole number up to 255 in at most three digits. This turns away host
        // names that merely begin like an address, such as "127.example.com".
        if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() || value > 255)
            return false;
        ++parts;
        start = dot + 1;
    }
    // Short forms are not taken: "127.1" has two parts and gives false.
    return parts == 4;
}

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass as
// ASCII.
bool IsAscii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// The ASCII bytes of a name as its topic level and id keep them.
bool IsKeptAscii(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The name with every ASCII byte but letters, digits, '_' and '-' made '_'; the bytes beyond
// ASCII as they are.
std::string AsciiMasked(std::string_view name)
{
    std::string masked;
    masked.reserve(name.size());
    // Works byte by byte and keeps the length, so "Hall 1" becomes "Hall_1" and a slash in a name
    // cannot add a topic level.
    for (char c : name)
        masked += !IsAscii(c) || IsKeptAscii(c) ? c : '_';
    return masked;
}

// What MQTT brokers take in a topic: UTF-8 of the shortest form, no surrogate, no control
// character (C0, DEL, C1), no noncharacter (U+FDD0..U+FDEF, U+xxFFFE, U+xxFFFF).
bool IsTopicText(std::string_view text)
{
    // Decodes one character per round: the lead byte gives the length and first bits, and each
    // following byte adds six more. C3 A9 gives 3 * 64 + 41 = 0xE9.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end of a name cut
        // off inside a character.
        if (text.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3Fu);
        }
        // Refuses values that a shorter sequence could hold, and those beyond the last code point.
        // Two-byte sequences need no test, given their lead range.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        // The last mask compares the low 16 bits without their lowest one, so it catches both FFFE
        // and FFFF in every plane.
        if ((code >= 0xD800 && code <= 0xDFFF) || code < 0x20 || (code >= 0x7F && code <= 0x9F) ||
            (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE)
            return false;
        i += length;
    }
    return true;
}

} // namespace

// Gives only ASCII letters, digits, '_' and '-'. A name in ASCII is just masked; one with other
// bytes is escaped as a whole, its masked characters included: "Café 1" in UTF-8 gives
// "Caf_c3_a9__1".
std::string IdSafeName(std::string_view name)
{
    if (name.empty())
        return "lumivane";
    const std::string masked = AsciiMasked(name);
    if (std::all_of(masked.begin(), masked.end(), IsAscii))
        return masked;
    // '_' is the escape: "__" for itself, "_hh" for a byte beyond ASCII; one reading back.
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string id;
    // A byte grows to three characters at most, so this one reservation is enough.
    id.reserve(masked.size() * 3);
    for (char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '_') {
            id += "__";
        } else if (IsAscii(c)) {
            id += c;
        } else {
            id += '_';
            id += kHex[byte >> 4];
            id += kHex[byte & 0x0F];
        }
    }
    return id;
}

// Keeps letters beyond ASCII readable in the topic where the name is acceptable UTF-8, and
// otherwise falls back to the escaped ASCII form. An empty name gives the same fixed word as in
// IdSafeName.
std::string TopicSafeName(std::string_view name)
{
    if (name.empty())
        return "lumivane";
    std::string masked = AsciiMasked(name);
    return IsTopicText(masked) ? masked : IdSafeName(name);
}

// Problems come in two kinds. A bad broker, password or CA path, or a password file without a
// user, returns early with settings unset, which leaves remote control off. The others are
// recorded, a fallback is used and reading goes on, so a result can hold both settings and
// problems.
RemoteSettingsRead ReadRemoteSettings(const IniFile& ini, const std::string& hostName)
{
    RemoteSettingsRead read;
    const std::string broker = Read(ini, kRemoteBrokerKey);
    // No broker is the plain way to have remote control off, so it adds no problem.
    if (broker.empty())
        return read;
    const std::optional<BrokerAddress> address = ParseBrokerAddress(broker);
    if (!address) {
        read.problems.push_back({std::string(kRemoteBrokerKey), broker,
            "not a broker (mqtt://host[:port] or mqtts://host[:port]); remote control off"});
        return read;
    }
    RemoteSettings settings;
    settings.broker = *address;
    settings.displayName = Read(ini, kRemoteNameKey);
    // The host name stands in for a missing name, and a fixed word for a missing host name, so
    // displayName is never empty.
    if (settings.displayName.empty())
        settings.displayName = hostName.empty() ? std::string("lumivane") : hostName;
    settings.user = Read(ini, kRemoteUserKey);
    settings.passwordFile = Read(ini, kRemotePasswordFileKey);
    // Only the form of the path is checked here; the file is not opened. A relative path would
    // depend on the program's working directory.
    if (!settings.passwordFile.empty() && settings.passwordFile.front() != '/') {
        read.problems.push_back({std::string(kRemotePasswordFileKey), settings.passwordFile,
            "not a full path; remote control off"});
        return read;
    }
    if (!settings.passwordFile.empty() && settings.user.empty()) {
        read.problems.push_back({std::string(kRemotePasswordFileKey), settings.passwordFile,
            "a password without a user (yonghu); remote control off"});
        return read;
    }
    settings.caFile = Read(ini, kRemoteCaFileKey);
    if (!settings.caFile.empty() && settings.caFile.front() != '/') {
        read.problems.push_back({std::string(kRemoteCaFileKey), settings.caFile, "not a full path; remote control off"});
        return read;
    }
    // This one is not fatal: the connection would not use a CA, so the path is cleared and the
    // settings stand.
    if (!settings.caFile.empty() && !settings.broker.tls) {
        read.problems.push_back({std::string(kRemoteCaFileKey), settings.caFile,
            "a CA for a broker without TLS (mqtt://); not used"});
        settings.caFile.clear();
    }
    settings.topicPrefix = Read(ini, kRemoteTopicPrefixKey);
    if (settings.topicPrefix.empty()) {
        settings.topicPrefix = kDefaultTopicPrefix;
    } else if (!IsTopicPrefix(settings.topicPrefix)) {
        read.problems.push_back({std::string(kRemoteTopicPrefixKey), settings.topicPrefix,
            "not a topic prefix (no +, #, or empty level); lumivane used"});
        settings.topicPrefix = kDefaultTopicPrefix;
    }
    settings.discoveryPrefix = Read(ini, kRemoteDiscoveryPrefixKey);
    if (settings.discoveryPrefix.empty()) {
        settings.discoveryPrefix = kDefaultDiscoveryPrefix;
    } else if (!IsTopicPrefix(settings.discoveryPrefix)) {
        read.problems.push_back({std::string(kRemoteDiscoveryPrefixKey), settings.discoveryPrefix,
            "not a topic prefix (no +, #, or empty level); homeassistant used"});
        settings.discoveryPrefix = kDefaultDiscoveryPrefix;
    }
    const std::string groups = Read(ini, kRemoteGroupsKey);
    // The inclusive bound lets an empty list make one round, whose empty item is skipped. Blank
    // items and repeats are dropped and the order is kept: "a,,b, a" gives a and b.
    for (std::size_t start = 0; start <= groups.size();) {
        std::size_t comma = groups.find(',', start);
        if (comma == std::string::npos)
            comma = groups.size();
        const std::string_view group = TrimBlanks(std::string_view(groups).substr(start, comma - start));
        if (!group.empty() && std::find(settings.groups.begin(), settings.groups.end(), group) == settings.groups.end())
            settings.groups.emplace_back(group);
        start = comma + 1;
    }
    const std::string interval = Read(ini, kRemoteImageIntervalKey);
    if (!interval.empty()) {
        int seconds = -1;
        const auto [end, error] = std::from_chars(interval.data(), interval.data() + interval.size(), seconds);
        // The type is signed, so "-5" parses and needs the test for negatives; "30s" fails because
        // the digits do not reach the end. On failure the field keeps the value it was constructed
        // with. 0 is accepted.
        if (error != std::errc() || end != interval.data() + interval.size() || seconds < 0 ||
            seconds > kLongestImageIntervalSeconds) {
            read.problems.push_back({std::string(kRemoteImageIntervalKey), interval,
                "not a number of seconds from 0 to " + std::to_string(kLongestImageIntervalSeconds) + "; " +
                    std::to_string(kDefaultImageIntervalSeconds) + " used"});
        } else {
            settings.imageIntervalSeconds = seconds;
        }
    }
    // Set only here, after every early return, so settings that are present have passed all the
    // checks above.
    read.settings = std::move(settings);
    return read;
}

SecretRead ReadSecretFile(const std::string& path)
{
    SecretRead read;
    // O_NONBLOCK keeps the open from waiting on a named pipe without a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC closes the descriptor when another
    // program is executed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        read.problem = std::strerror(errno);
        return read;
    }
    struct stat status {};
    // Type and permissions are asked of the open descriptor, not of the path, so they describe the
    // very file that is read even if the path is replaced meanwhile. Each branch falls through to
    // the single close below.
    if (::fstat(fd, &status) != 0) {
        read.problem = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        read.problem = "not a regular file";
    } else if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        read.problem = "readable or writable by others than its owner (chmod 600 it)";
    } else {
        std::string bytes(kSecretFileLimit, '\0');
        std::size_t filled = 0;
        // A read may return fewer bytes than asked, so it repeats until the end of the file or a
        // full buffer. An interrupted read is tried again.
        while (filled < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                read.problem = std::strerror(errno);
                break;
            }
            if (got == 0)
                break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        // A read that failed part way must not yield a shortened secret, so the bytes are used
        // only when no problem was recorded.
        if (read.problem.empty()) {
            // Some editors begin a UTF-8 file with its byte-order mark; a password never does.
            constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
            if (bytes.starts_with(kUtf8Bom))
                bytes.erase(0, kUtf8Bom.size());
            // Only the first line counts, and its line end is not part of the secret. Blanks are
            // kept, since they may belong to it.
            const std::size_t end = bytes.find_first_of("\r\n");
            if (end != std::string::npos)
                bytes.resize(end);
            if (bytes.empty())
                read.problem = "its first line is empty";
            else
                read.secret = std::move(bytes);
        }
    }
    ::close(fd);
    return read;
}

std::string_view ShowStateText(ShowState state)
{
    // Without a default label, a compiler can warn when a new state has no text here. The return
    // after the switch covers values outside the enumerators.
    switch (state) {
    case ShowState::Showing: return "showing";
    case ShowState::Paused: return "paused";
    case ShowState::ClosedByHours: return "closed by the hours";
    case ShowState::DarkFromAfar: return "dark from afar";
    case ShowState::NoPictures: return "no pictures";
    case ShowState::Failing: return "failing";
    }
    return "showing";
}

namespace {

// Every entity of a display, in the order of its discovery configs: its name under the
// base topic, what Home Assistant makes of it, and the commands its topic takes. A new
// command is one row here and its case in SlideShow::Do.
enum class Kind { Button, Switch, Number, Sensor, BinarySensor, Image };
// Whether the config goes out at the start, or once the system offers a value.
enum class Offered { Always, WhenRead };
// One row of the table below. Both command fields default to Next, but they are read only for
// kinds that TakesCommands accepts, so a new button, switch or number must name its own command.
struct Entity {
    std::string_view id;
    std::string_view component;
    Kind kind;
    std::string_view name;
    // Pasted into the config without escaping, so it must already be valid JSON.
    std::string_view extra;  // further fields, each with its leading comma
    CommandKind command = CommandKind::Next;     // a button's PRESS, a switch's ON, a number's value
    CommandKind offCommand = CommandKind::Next;  // a switch's OFF
    Offered offered = Offered::Always;
};
constexpr std::string_view kDiagnostic = ",\"entity_category\":\"diagnostic\"";
constexpr std::string_view kMebibytes =
    ",\"device_class\":\"data_size\",\"state_class\":\"measurement\",\"unit_of_measurement\":\"MiB\"";
// The one test of which rows have a command topic. CommandTopics and ParseCommand both use it, so
// a topic is listed exactly when its row can be parsed.
constexpr bool TakesCommands(const Entity& entity)
{
    return entity.kind == Kind::Button || entity.kind == Kind::Switch || entity.kind == Kind::Number;
}
constexpr std::array kEntities{
    Entity{kNextEntity, "button", Kind::Button, "Next picture", ",\"icon\":\"mdi:skip-next\"", CommandKind::Next},
    Entity{kPreviousEntity, "button", Kind::Button, "Previous picture", ",\"icon\":\"mdi:skip-previous\"",
        CommandKind::Previous},
    Entity{kRestartEntity, "button", Kind::Button, "Restart the show", ",\"icon\":\"mdi:restart\"", CommandKind::Restart},
    Entity{kPauseEntity, "switch", Kind::Switch, "Pause", ",\"icon\":\"mdi:pause\"", CommandKind::Pause,
        CommandKind::Resume},
    Entity{kDisplayEntity, "switch", Kind::Switch, "Display", ",\"icon\":\"mdi:monitor\"", CommandKind::DisplayOn,
        CommandKind::DisplayOff},
    Entity{kGoToEntity, "number", Kind::Number, "Go to picture", ",\"icon\":\"mdi:image-search\"", CommandKind::GoTo},
    Entity{kPictureEntity, "sensor", Kind::Sensor, "Picture", ",\"icon\":\"mdi:image\""},
    Entity{kPositionEntity, "sensor", Kind::Sensor, "Position", ""},
    Entity{kStateEntity, "sensor", Kind::Sensor, "State", ""},
    Entity{kShownAtEntity, "sensor", Kind::Sensor, "Picture shown at", ",\"device_class\":\"timestamp\""},
    Entity{kMusicEntity, "sensor", Kind::Sensor, "Music", ",\"icon\":\"mdi:music\""},
    Entity{kProgrammeEntity, "sensor", Kind::Sensor, "Programme", ",\"icon\":\"mdi:calendar-clock\""},
    Entity{kScreenEntity, "sensor", Kind::Sensor, "Screen", ",\"icon\":\"mdi:monitor-screenshot\""},
    Entity{kFailuresEntity, "sensor", Kind::Sensor, "Failures in the last hour",
        ",\"state_class\":\"measurement\",\"icon\":\"mdi:alert\""},
    Entity{kImageEntity, "image", Kind::Image, "Screen", ",\"content_type\":\"image/jpeg\""},
    Entity{kCpuTemperatureEntity, "sensor", Kind::Sensor, "CPU temperature",
        ",\"device_class\":\"temperature\",\"state_class\":\"measurement\",\"unit_of_measurement\":\"\u00b0C\"",
        CommandKind::Next, CommandKind::Next, Offered::WhenRead},
    Entity{kUnderVoltageEntity, "binary_sensor", Kind::BinarySensor, "Under-voltage", ",\"device_class\":\"problem\"",
        CommandKind::Next, CommandKind::Next, Offered::WhenRead},
    Entity{kUnderVoltageSinceBootEntity, "binary_sensor", Kind::BinarySensor, "Under-voltage since boot",
        ",\"device_class\":\"problem\"", CommandKind::Next, CommandKind::Next, Offered::WhenRead},
    Entity{kThrottledEntity, "binary_sensor", Kind::BinarySensor, "Throttled", ",\"device_class\":\"problem\"",
        CommandKind::Next, CommandKind::Next, Offered::WhenRead},
    Entity{kThrottledSinceBootEntity, "binary_sensor", Kind::BinarySensor, "Throttled since boot",
        ",\"device_class\":\"problem\"", CommandKind::Next, CommandKind::Next, Offered::WhenRead},
    Entity{kFreeSpaceEntity, "sensor", Kind::Sensor, "Free space for pictures", kMebibytes, CommandKind::Next,
        CommandKind::Next, Offered::WhenRead},
    Entity{kMemoryEntity, "sensor", Kind::Sensor, "Memory in use", kMebibytes, CommandKind::Next, CommandKind::Next,
        Offered::WhenRead},
    Entity{kUptimeEntity, "sensor", Kind::Sensor, "Running since", ",\"device_class\":\"timestamp\""},
    Entity{kVersionEntity, "sensor", Kind::Sensor, "Version", ",\"icon\":\"mdi:tag\""},
};
// Picks the rows marked as diagnostic in their config. The running time and version are named one
// by one because, unlike the other health values, they are offered from the start.
constexpr bool IsHealth(const Entity& entity)
{
    return entity.offered == Offered::WhenRead || entity.id == kUptimeEntity || entity.id == kVersionEntity;
}

} // namespace

// The whole text must be a number from 1 up: " 12 " gives 12, while "0", "12a", an empty text and
// a value beyond 32 bits give nullopt.
std::optional<std::int32_t> ParsePictureNumber(std::string_view text)
{
    const std::string_view number = TrimBlanks(text);
    // from_chars takes neither blanks nor '+'; a '-' it takes gives a value below 1.
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size() || value < 1)
        return std::nullopt;
    return value;
}

// The display's own topics come first, then the same set for each group. Their form must stay the
// one that ParseCommand takes apart.
std::vector<std::string> RemoteTopics::CommandTopics() const
{
    std::vector<std::string> topics;
    for (const Entity& entity : kEntities)
        if (TakesCommands(entity))
            topics.push_back(Command(entity.id));
    for (const std::string& group : groupBases_)
        for (const Entity& entity : kEntities)
            if (TakesCommands(entity))
                topics.push_back(group + "/" + std::string(entity.id) + "/set");
    return topics;
}

std::optional<Command> RemoteTopics::ParseCommand(std::string_view topic, std::string_view payload) const
{
    // <base>/<entity>/set, of the display's base or a group's.
    constexpr std::string_view kSet = "/set";
    if (!topic.ends_with(kSet))
        return std::nullopt;
    topic.remove_suffix(kSet.size());
    const auto under = [&](const std::string& base) {
        // The length test leaves room for the slash and at least one character of the entity, and
        // keeps the index in range. The slash test stops base "x/hall" from matching
        // "x/hall2/...".
        return topic.size() > base.size() + 1 && topic.starts_with(base) && topic[base.size()] == '/';
    };
    std::optional<std::string_view> id;
    if (under(base_))
        id = topic.substr(base_.size() + 1);
    // The display's own base is tried first; after that the first group that matches wins.
    for (const std::string& group : groupBases_)
        if (!id && under(group))
            id = topic.substr(group.size() + 1);
    if (!id)
        return std::nullopt;
    for (const Entity& entity : kEntities) {
        if (!TakesCommands(entity) || *id != entity.id)
            continue;
        // Payloads must match exactly, letter case included: "on" is not "ON". A known entity with
        // another payload leaves the switch and returns nullopt.
        switch (entity.kind) {
        case Kind::Button:
            // The command type is written with its namespace because, inside this class, the bare
            // name means the member function that gives a command topic.
            if (payload == "PRESS")
                return lumivane::Command{entity.command};
            break;
        case Kind::Switch:
            if (payload == "ON")
                return lumivane::Command{entity.command};
            if (payload == "OFF")
                return lumivane::Command{entity.offCommand};
            break;
        case Kind::Number:
            if (const std::optional<std::int32_t> number = ParsePictureNumber(payload))
                return lumivane::Command{entity.command, *number};
            break;
        case Kind::Sensor:
        case Kind::BinarySensor:
        case Kind::Image: break;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// The name is made safe in two ways: the base topic may keep letters beyond ASCII, while the
// object id is ASCII throughout, as Home Assistant requires in discovery topics.
RemoteTopics::RemoteTopics(std::string_view topicPrefix, std::string_view discoveryPrefix, std::string_view displayName,
    const std::vector<std::string>& groups)
    : base_(std::string(topicPrefix) + "/" + TopicSafeName(displayName)),
      objectId_("lumivane_" + IdSafeName(displayName)),
      discoveryPrefix_(discoveryPrefix)
{
    for (const std::string& group : groups) {
        std::string base = std::string(topicPrefix) + "/zu/" + TopicSafeName(group);
        // Compares finished topics and not group names, since two names can give the same one:
        // "Hall 1" and "Hall_1" both end in "Hall_1". Without this CommandTopics would list that
        // group's topics twice.
        if (std::find(groupBases_.begin(), groupBases_.end(), base) == groupBases_.end())
            groupBases_.push_back(std::move(base));
    }
}

std::string RemoteTopics::Discovery(std::string_view component, std::string_view entity) const
{
    // The object id takes the node level of Home Assistant's discovery topic and the entity the
    // object level, so one display's configs of a component lie side by side.
    return discoveryPrefix_ + "/" + std::string(component) + "/" + objectId_ + "/" + std::string(entity) + "/config";
}

// Returns the text with its quotes, ready to be put into a config. UTF-8 is passed through
// unchanged and is not checked here.
std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    // Reading the bytes as unsigned keeps those from 0x80 up out of the control character branch,
    // which a signed char would send them to.
    for (unsigned char c : text) {
        switch (c) {
        case '"': json += "\\\""; break;
        case '\\': json += "\\\\"; break;
        case '\n': json += "\\n"; break;
        case '\r': json += "\\r"; break;
        case '\t': json += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                json += escape;
            } else {
                json += static_cast<char>(c);
            }
        }
    }
    json += '"';
    return json;
}

namespace {

// Returns the config topic and its JSON payload. The object is opened with the name and ids, gets
// the fields of its kind, then the row's extra fields, and is closed after the device. Each later
// piece starts with its own comma, so pieces can be left out.
std::pair<std::string, std::string> ConfigOf(
    const Entity& entity, const RemoteTopics& topics, std::string_view displayName, std::string_view softwareVersion)
{
    // The same in each config of a display: Home Assistant puts entities with the same device
    // identifier together under one device.
    const std::string device = ",\"device\":{\"identifiers\":[" + JsonString(topics.ObjectId()) +
        "],\"name\":" + JsonString(displayName) + ",\"model\":\"Lumivane\",\"manufacturer\":\"Lumivane\",\"sw_version\":" +
        JsonString(softwareVersion) + "}";
    const std::string availability = ",\"availability_topic\":" + JsonString(topics.Availability()) +
        ",\"payload_available\":\"online\",\"payload_not_available\":\"offline\"";
    // Built from the display's object id and the row's id, so ids in the table must differ for the
    // entities to stay apart.
    const std::string uniqueId = topics.ObjectId() + "_" + std::string(entity.id);
    std::string json = "{\"name\":" + JsonString(entity.name) + ",\"unique_id\":" + JsonString(uniqueId) +
        ",\"object_id\":" + JsonString(uniqueId);
    switch (entity.kind) {
    case Kind::Button:
        json += ",\"command_topic\":" + JsonString(topics.Command(entity.id)) + ",\"payload_press\":\"PRESS\"";
        break;
    case Kind::Switch:
        json += ",\"command_topic\":" + JsonString(topics.Command(entity.id)) +
            ",\"state_topic\":" + JsonString(topics.State(entity.id)) +
            ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\",\"state_on\":\"ON\",\"state_off\":\"OFF\"";
        break;
    case Kind::Number:
        // The limits go out as JSON numbers, without quotes.
        json += ",\"command_topic\":" + JsonString(topics.Command(entity.id)) + ",\"min\":1,\"max\":" +
            std::to_string(kGoToLargestNumber) + ",\"step\":1,\"mode\":\"box\"";
        break;
    case Kind::Sensor:
        json += ",\"state_topic\":" + JsonString(topics.State(entity.id));
        break;
    case Kind::BinarySensor:
        json += ",\"state_topic\":" + JsonString(topics.State(entity.id)) + ",\"payload_on\":\"ON\",\"payload_off\":\"OFF\"";
        break;
    case Kind::Image:
        json += ",\"image_topic\":" + JsonString(topics.State(entity.id));
        break;
    }
    json += std::string(entity.extra);
    if (IsHealth(entity))
        json += kDiagnostic;
    json += availability + device + "}";
    return {topics.Discovery(entity.component, entity.id), std::move(json)};
}

} // namespace

// Gives the configs that can go out at once, in table order. Rows that wait for a first value are
// left out; their configs come from DiscoveryConfig, by entity id.
std::vector<std::pair<std::string, std::string>> DiscoveryConfigs(
    const RemoteTopics& topics, std::string_view displayName, std::string_view softwareVersion)
{
    std::vector<std::pair<std::string, std::string>> configs;
    for (const Entity& entity : kEntities)
        if (entity.offered == Offered::Always)
            configs.push_back(ConfigOf(entity, topics, displayName, softwareVersion));
    return configs;
}

std::optional<std::pair<std::string, std::string>> DiscoveryConfig(const RemoteTopics& topics,
    std::string_view displayName, std::string_view softwareVersion, std::string_view entity)
{
    // Finds the row by id whatever its Offered value, so this also serves entities already in
    // DiscoveryConfigs, with the same result. An unknown id gives nullopt.
    for (const Entity& row : kEntities)
        if (row.id == entity)
            return ConfigOf(row, topics, displayName, softwareVersion);
    return std::nullopt;
}

} // namespace lumivane
