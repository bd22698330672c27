#pragma once
// An HDMI-CEC adapter as the display power sees it: the kernel's /dev/cec* in the program
// (LinuxCecDevice), a scripted TV in tests. Every call but Gone may block (a transmit
// waits for the bus and for a reply): call them on a worker, never on the GUI thread.
#include "CecMessages.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // This adapter's logical address as it is now: it is claimed anew, not always the
    // same, each time the HDMI link comes back. Nothing, with the reason in problem, when
    // it has none (the HDMI link is down, nobody configured the adapter).
    virtual std::optional<std::uint8_t> LogicalAddress(std::string& problem) = 0;
    // Where the adapter has no addresses configured and leaves them to programs, claims a
    // playback device's address and waits for the claim; the address, or nothing with the
    // reason in problem (the addresses are the driver's or another program's to set, none
    // was free, the HDMI link is down: then the adapter claims it when the link comes).
    virtual std::optional<std::uint8_t> ClaimLogicalAddress(std::string& problem) = 0;
    // Where this adapter sits on the HDMI tree; kCecNoPhysicalAddress when unknown.
    virtual std::uint16_t PhysicalAddress() = 0;
    // Sends message; with reply set, waits up to replyWait for the destination's message
    // with that opcode (or its <Feature Abort> of this one).
    virtual CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply,
        std::chrono::milliseconds replyWait) = 0;
    // Whether the adapter went away (a USB adapter unplugged): nothing goes through it
    // any more, and the adapter, when it comes back, is another device. Does not block;
    // any thread.
    virtual bool Gone() = 0;
};

// The CEC adapters of the system, found anew each time they are asked for: the kernel's
// /dev/cec* in the program (LinuxCecAdapters), a scripted set in tests. Called on the GUI
// thread: neither call waits for the bus.
class CecAdapters {
public:
    virtual ~CecAdapters() = default;
    // The names of the adapters there now, "/dev/cec0" first.
    virtual std::vector<std::string> Names() = 0;
    // Opens the adapter of that name; nothing, with the reason in problem, where it cannot.
    virtual std::shared_ptr<CecDevice> Open(const std::string& name, std::string& problem) = 0;
};

} // namespace lumivane
