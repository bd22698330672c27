#pragma once
// A CEC adapter through the kernel's CEC API (linux/cec.h) on /dev/cecN: what Raspberry
// Pi boards and many other HDMI sources expose. The file is opened blocking, so a
// transmit with a reply waits in the kernel up to the reply's wait; use it on a worker.
// An adapter that goes away (unplugged) answers every call with ENODEV from then on: it
// is Gone, and comes back, if it does, as a new /dev/cecN to be opened anew.
#include "CecDevice.h"

#include <atomic>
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
    std::optional<std::uint8_t> ClaimLogicalAddress(std::string& problem) override;
    std::uint16_t PhysicalAddress() override;
    CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply,
        std::chrono::milliseconds replyWait) override;
    bool Gone() override;

private:
    LinuxCecDevice(std::string path, int fd, std::string driver, std::uint32_t capabilities)
        : path_(std::move(path)), fd_(fd), driver_(std::move(driver)), capabilities_(capabilities) {}

    // ioctl, again after a signal; notes an adapter that went away.
    int control(unsigned long request, void* argument);
    // "no logical address ...", with the likely reason.
    std::string noAddressProblem();

    std::string path_;
    int fd_ = -1;
    std::string driver_;
    std::uint32_t capabilities_ = 0;
    std::atomic<bool> gone_{false};
};

// The system's CEC adapters: DevicePaths, opened by LinuxCecDevice::Open.
class LinuxCecAdapters final : public CecAdapters {
public:
    std::vector<std::string> Names() override { return LinuxCecDevice::DevicePaths(); }
    std::shared_ptr<CecDevice> Open(const std::string& name, std::string& problem) override
    {
        return LinuxCecDevice::Open(name, problem);
    }
};

} // namespace lumivane
