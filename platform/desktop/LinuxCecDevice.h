#pragma once
// A CEC adapter through the kernel's CEC API (linux/cec.h) on /dev/cecN: what Raspberry
// Pi boards and many other HDMI sources expose. The file is opened blocking, so a
// transmit with a reply waits in the kernel up to the reply's wait; use it on a worker.
#include "CecDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace lumivane {

class LinuxCecDevice final : public CecDevice {
public:
    // The CEC devices of the system, /dev/cec0 first.
    static std::vector<std::string> DevicePaths();
    // Opens path and asks the adapter for its capabilities; nothing, with the reason in
    // problem, where it cannot.
    static std::unique_ptr<LinuxCecDevice> Open(const std::string& path, std::string& problem);
    ~LinuxCecDevice() override;
    LinuxCecDevice(const LinuxCecDevice&) = delete;
    LinuxCecDevice& operator=(const LinuxCecDevice&) = delete;

    // The driver's name ("vivid", "vc4_hdmi" ...).
    const std::string& Driver() const { return driver_; }

    std::string Name() const override { return path_; }
    std::optional<std::uint8_t> LogicalAddress(std::string& problem) override;
    std::uint16_t PhysicalAddress() override;
    CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply,
        std::chrono::milliseconds replyWait) override;

private:
    LinuxCecDevice(std::string path, int fd, std::string driver, std::uint32_t capabilities)
        : path_(std::move(path)), fd_(fd), driver_(std::move(driver)), capabilities_(capabilities) {}

    std::string path_;
    int fd_ = -1;
    std::string driver_;
    std::uint32_t capabilities_ = 0;
};

} // namespace lumivane
