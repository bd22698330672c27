#pragma once
// An HDMI-CEC adapter as the display power sees it: the kernel's /dev/cec* in the program
// (LinuxCecDevice), a scripted TV in tests. Every call may block (a transmit waits for
// the bus and for a reply): call them on a worker, never on the GUI thread.
#include "CecMessages.h"

#include <chrono>
#include <optional>
#include <string>

namespace lumivane {

struct CecExchange {
    bool sent = false;    // the message went out, and a directed one was acknowledged
    std::string problem;  // why it was not sent ("not acknowledged", an errno text)
    CecMessage reply;     // the awaited reply (or the destination's <Feature Abort>); empty: none came
};

class CecDevice {
public:
    virtual ~CecDevice() = default;
    // The device's name for lines: "/dev/cec0".
    virtual std::string Name() const = 0;
    // This adapter's logical address, claimed as a playback device where the adapter
    // leaves that to programs; nothing, with the reason in problem, when it has none
    // (the HDMI link is down).
    virtual std::optional<std::uint8_t> LogicalAddress(std::string& problem) = 0;
    // Where this adapter sits on the HDMI tree; kCecNoPhysicalAddress when unknown.
    virtual std::uint16_t PhysicalAddress() = 0;
    // Sends message; with reply set, waits up to replyWait for the destination's message
    // with that opcode (or its <Feature Abort> of this one).
    virtual CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply,
        std::chrono::milliseconds replyWait) = 0;
};

} // namespace lumivane
