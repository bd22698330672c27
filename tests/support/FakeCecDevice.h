#pragma once
// A CEC adapter with a TV behind it, for tests: it records the bytes sent and answers as
// a TV does. <Standby> puts the TV in standby, <Image View On> starts a TV in standby waking: it
// reports "going on" to the next wakeChecks power questions, then "on". A TV can also be
// one that never wakes, never answers, refuses the power question, or does not
// acknowledge anything.
//
// The adapter has logical address 4 unless told otherwise. One without an address answers
// a claim as the kernel does for an adapter nobody configured: with the address set by
// SetClaim, which it has from then on, or with SetClaim's problem. One that is gone sends
// nothing. Safe to use from any thread.
#include "CecDevice.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace lumivane::test {

class FakeCecDevice final : public CecDevice {
public:
    enum class Tv { Wakes, NeverWakes, Silent, RefusesStatus, Absent };

    explicit FakeCecDevice(Tv tv = Tv::Wakes, int wakeChecks = 1) : tv_(tv), wakeChecks_(wakeChecks) {}

    std::string Name() const override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return name_;
    }
    std::optional<std::uint8_t> LogicalAddress(std::string& problem) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (gone_)
            problem = "No such device";
        else if (!address_)
            problem = "no logical address";
        return gone_ ? std::nullopt : address_;
    }
    std::optional<std::uint8_t> ClaimLogicalAddress(std::string& problem) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++claims_;
        if (gone_) {
            problem = "No such device";
            return std::nullopt;
        }
        if (!address_) {
            address_ = claimed_;
            problem = claimProblem_;
        }
        return address_;
    }
    std::uint16_t PhysicalAddress() override { return 0x1000; }

    CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply, std::chrono::milliseconds) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CecExchange exchange;
        if (gone_) {
            exchange.problem = "No such device";
            return exchange;
        }
        sent_.push_back(message);
        const bool broadcast = (message[0] & 0x0F) == kCecBroadcastAddress;
        if (tv_ == Tv::Absent && !broadcast) {
            exchange.problem = "not acknowledged";
            return exchange;
        }
        exchange.sent = true;
        const std::uint8_t back = static_cast<std::uint8_t>((kCecTvAddress << 4) | (message[0] >> 4));
        switch (static_cast<CecOpcode>(message[1])) {
        case CecOpcode::Standby:
            status_ = CecPowerStatus::Standby;
            break;
        case CecOpcode::ImageViewOn:
            if (tv_ != Tv::NeverWakes && status_ == CecPowerStatus::Standby) {
                status_ = CecPowerStatus::GoingOn;
                checksUntilOn_ = wakeChecks_;
            }
            break;
        case CecOpcode::GiveDevicePowerStatus:
            if (tv_ == Tv::RefusesStatus)
                exchange.reply = {back, 0x00, message[1], 0x00};
            else if (tv_ != Tv::Silent && reply == CecOpcode::ReportPowerStatus) {
                if (status_ == CecPowerStatus::GoingOn && checksUntilOn_-- <= 0)
                    status_ = CecPowerStatus::On;
                exchange.reply = {back, 0x90, static_cast<std::uint8_t>(status_)};
            }
            break;
        default:
            break;
        }
        return exchange;
    }

    bool Gone() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return gone_;
    }

    std::vector<CecMessage> Sent() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    CecPowerStatus Status() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    int Claims() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return claims_;
    }
    void SetName(std::string name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::move(name);
    }
    void SetTv(Tv tv)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tv_ = tv;
    }
    // The adapter's address as the kernel has it now; nothing: lost with the HDMI link,
    // or never configured.
    void SetAddress(std::optional<std::uint8_t> address)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        address_ = address;
    }
    // What a claim gives an adapter without an address: that address, or nothing with problem.
    void SetClaim(std::optional<std::uint8_t> address, std::string problem = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        claimed_ = address;
        claimProblem_ = std::move(problem);
    }
    void SetGone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
    }

private:
    mutable std::mutex mutex_;
    std::string name_ = "/dev/cec-fake";
    Tv tv_;
    int wakeChecks_;
    int checksUntilOn_ = 0;
    std::optional<std::uint8_t> address_ = 4;
    std::optional<std::uint8_t> claimed_;
    std::string claimProblem_ = "no logical address";
    int claims_ = 0;
    bool gone_ = false;
    CecPowerStatus status_ = CecPowerStatus::On;
    std::vector<CecMessage> sent_;
};

// The system's adapters as a script: plugged in and out by name. An adapter plugged in
// again is a new device, as the kernel's is.
class FakeCecAdapters final : public CecAdapters {
public:
    // Makes name an adapter there, opened as device (named so); without a device it is
    // there and cannot be opened, for problem.
    void Plug(const std::string& name, std::shared_ptr<FakeCecDevice> device, std::string problem = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (device)
            device->SetName(name);
        adapters_[name] = {std::move(device), std::move(problem)};
    }
    // Takes name away: its device is gone, and the name is listed no more.
    void Unplug(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = adapters_.find(name);
        if (found == adapters_.end())
            return;
        if (found->second.device)
            found->second.device->SetGone();
        adapters_.erase(found);
    }

    std::vector<std::string> Names() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> names;
        for (const auto& adapter : adapters_)
            names.push_back(adapter.first);
        return names;
    }
    std::shared_ptr<CecDevice> Open(const std::string& name, std::string& problem) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = adapters_.find(name);
        if (found == adapters_.end()) {
            problem = "No such file or directory";
            return nullptr;
        }
        problem = found->second.problem;
        return found->second.device;
    }

private:
    struct Adapter {
        std::shared_ptr<FakeCecDevice> device;
        std::string problem;
    };
    std::mutex mutex_;
    std::map<std::string, Adapter> adapters_;
};

} // namespace lumivane::test
