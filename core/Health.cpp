/*
 * Turns small text files, directory entries and a statvfs call into optional numbers. The readers
 * of temperature, throttle flags and resident memory share one path: ReadSmallFile fetches the
 * bytes, the blanks and line ends around the value are trimmed, and WholeNumber accepts it only if
 * all of it is a number. A failure at any of these steps comes back as nullopt, so a caller can
 * tell "not known" from zero. No state is kept between calls.
 */
#include "Health.h"

#include "TextTrim.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lumivane {
namespace {

// A kernel file's first bytes; none when it does not open or read. sysfs answers a read of
// a page at once; more is never needed here.
std::optional<std::string> ReadSmallFile(const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting if the path is a FIFO without a writer, and O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Content past 4096 bytes is not seen. An empty file gives an empty string, not nullopt;
    // WholeNumber then turns it down.
    std::string bytes(4096, '\0');
    ssize_t got = 0;
    do
        got = ::read(fd, bytes.data(), bytes.size());
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got < 0)
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return TrimBlanks(text);
}

// from_chars skips no blanks and takes no "+" or "0x", so callers strip these first. Trailing
// characters ("12a") and values too large for Number give nullopt.
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text, int base = 10)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> ReadCpuCelsius(const std::string& sysRoot)
{
    const std::string folder = sysRoot + "/class/thermal";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return std::nullopt;
    constexpr std::string_view kZone = "thermal_zone";
    std::vector<std::pair<unsigned, std::string>> zones;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kZone))
            continue;
        // The name is copied because the next readdir may overwrite the entry. Keeping the number
        // apart makes zone 2 sort before zone 10, which sorting by name would not.
        if (const std::optional<unsigned> number = WholeNumber<unsigned>(name.substr(kZone.size())))
            zones.emplace_back(*number, folder + "/" + std::string(name));
    }
    ::closedir(dir);
    if (zones.empty())
        return std::nullopt;
    std::sort(zones.begin(), zones.end());
    // The lowest zone stands unless a later look at the types finds a CPU zone; a zone whose type
    // cannot be read is passed over.
    std::string chosen = zones.front().second;
    for (const auto& [number, path] : zones) {
        const std::optional<std::string> type = ReadSmallFile(path + "/type");
        if (type && (Trimmed(*type) == "cpu-thermal" || Trimmed(*type) == "x86_pkg_temp")) {
            chosen = path;
            break;
        }
    }
    const std::optional<std::string> temp = ReadSmallFile(chosen + "/temp");
    if (!temp)
        return std::nullopt;
    const std::optional<long long> millidegrees = WholeNumber<long long>(Trimmed(*temp));
    if (!millidegrees)
        return std::nullopt;
    return static_cast<double>(*millidegrees) / 1000.0;
}

std::optional<std::uint32_t> ReadThrottleFlags(const std::string& sysRoot)
{
    const std::optional<std::string> text = ReadSmallFile(sysRoot + "/devices/platform/soc/soc:firmware/get_throttled");
    if (!text)
        return std::nullopt;
    std::string_view hex = Trimmed(*text);
    if (hex.starts_with("0x") || hex.starts_with("0X"))
        hex.remove_prefix(2);
    return WholeNumber<std::uint32_t>(hex, 16);
}

// For example, 0x50000 has bits 16 and 18 set: both "since boot" fields are true and both current
// ones false.
ThrottleState ThrottleStateOf(std::uint32_t flags)
{
    // Bit 0 under-voltage, 1 frequency capped, 2 throttled, 3 soft temperature limit; the
    // same from bit 16 on for what happened since the boot.
    constexpr std::uint32_t kUnderVoltage = 1u << 0;
    constexpr std::uint32_t kClockHeldBack = (1u << 1) | (1u << 2) | (1u << 3);
    return ThrottleState{
        .underVoltage = (flags & kUnderVoltage) != 0,
        .underVoltageSinceBoot = (flags & (kUnderVoltage << 16)) != 0,
        .throttled = (flags & kClockHeldBack) != 0,
        .throttledSinceBoot = (flags & (kClockHeldBack << 16)) != 0,
    };
}

std::optional<std::uint64_t> ReadFreeBytes(const std::string& folder)
{
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0)
        return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes, leaving out those reserved for root. The cast
    // makes the product 64 bits wide even where the fields are narrower.
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

std::optional<std::uint64_t> ReadResidentBytes(const std::string& procRoot)
{
    const std::optional<std::string> status = ReadSmallFile(procRoot + "/self/status");
    if (!status)
        return std::nullopt;
    // "VmRSS:	   12345 kB"
    constexpr std::string_view kField = "\nVmRSS:";
    // The leading newline in kField ties the match to the start of a line.
    const std::size_t at = status->find(kField);
    if (at == std::string::npos)
        return std::nullopt;
    std::string_view rest = std::string_view(*status).substr(at + kField.size());
    rest = rest.substr(0, rest.find('\n'));
    rest = TrimBlanks(rest);
    if (!rest.ends_with(" kB"))
        return std::nullopt;
    // Drops the three characters of " kB": "12345 kB" becomes 12345, returned as 12641280 bytes.
    const std::optional<std::uint64_t> kilobytes = WholeNumber<std::uint64_t>(TrimBlanks(rest.substr(0, rest.size() - 3)));
    if (!kilobytes)
        return std::nullopt;
    return *kilobytes * 1024;
}

} // namespace lumivane
