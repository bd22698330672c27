#pragma once
// What a display's machine tells of its health, read from the kernel's files under a root
// that tests point at fixture files: the CPU's temperature, the Raspberry Pi firmware's
// throttle flags, the program's resident memory. Each is none where the system does not
// offer it. The files are the kernel's own (sysfs and procfs), which answer at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lumivane {

// The bytes free to the program on the file system that holds folder (statvfs); none when
// it cannot be told. On a share whose server went away it waits as long as the share does.
std::optional<std::uint64_t> ReadFreeBytes(const std::string& folder);

// Where the health is read: the kernel's file systems, and how a folder's free space is
// read (none: ReadFreeBytes).
struct HealthRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::function<std::optional<std::uint64_t>(const std::string& folder)> freeBytes;
};

// The temperature of the thermal zone the kernel names cpu-thermal (ARM boards) or
// x86_pkg_temp (Intel), else of the first zone (the lowest number), in degrees Celsius:
// <sys>/class/thermal/thermal_zone<N>/type and temp (millidegrees). None when there is no
// zone or the chosen zone's temp does not read as a number.
std::optional<double> ReadCpuCelsius(const std::string& sysRoot);

// The Raspberry Pi firmware's flags as its kernel driver shows them,
// <sys>/devices/platform/soc/soc:firmware/get_throttled (hex, "0x" before it allowed).
// None where the board has no such file or it does not read.
std::optional<std::uint32_t> ReadThrottleFlags(const std::string& sysRoot);

// The firmware's flags as the display tells them: now, and at any time since the boot.
struct ThrottleState {
    bool underVoltage = false;
    bool underVoltageSinceBoot = false;
    // The clock held back: the frequency capped, throttled, or the soft temperature limit.
    bool throttled = false;
    bool throttledSinceBoot = false;

    bool operator==(const ThrottleState&) const = default;
};
ThrottleState ThrottleStateOf(std::uint32_t flags);

// The resident memory of this process, in bytes: VmRSS of <proc>/self/status.
std::optional<std::uint64_t> ReadResidentBytes(const std::string& procRoot);

} // namespace lumivane
