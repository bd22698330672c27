#pragma once
// A CEC adapter with a TV behind it, for tests: it records the bytes sent and answers as
// a TV does. <Standby> puts the TV in standby, <Image View On> starts a TV in standby waking: it
// reports "going on" to the next wakeChecks power questions, then "on". A TV can also be
// one that never wakes, never answers, refuses the power question, or does not
// acknowledge anything. Safe to use from any thread.
#include "CecDevice.h"

#include <mutex>
#include <vector>

namespace lumivane::test {

class FakeCecDevice final : public CecDevice {
public:
    enum class Tv { Wakes, NeverWakes, Silent, RefusesStatus, Absent };

    explicit FakeCecDevice(Tv tv = Tv::Wakes, int wakeChecks = 1) : tv_(tv), wakeChecks_(wakeChecks) {}

    std::string Name() const override { return "/dev/cec-fake"; }
    std::optional<std::uint8_t> LogicalAddress(std::string& problem) override
    {
        if (!hasAddress_)
            problem = "no logical address";
        return hasAddress_ ? std::optional<std::uint8_t>(4) : std::nullopt;
    }
    std::uint16_t PhysicalAddress() override { return 0x1000; }

    CecExchange Transmit(const CecMessage& message, std::optional<CecOpcode> reply, std::chrono::milliseconds) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(message);
        CecExchange exchange;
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
    void SetHasAddress(bool hasAddress) { hasAddress_ = hasAddress; }

private:
    mutable std::mutex mutex_;
    Tv tv_;
    int wakeChecks_;
    int checksUntilOn_ = 0;
    bool hasAddress_ = true;
    CecPowerStatus status_ = CecPowerStatus::On;
    std::vector<CecMessage> sent_;
};

} // namespace lumivane::test
