#pragma once
// The HDMI-CEC messages that switch a TV to standby and back, as bytes on the CEC bus:
// a header byte (initiator's logical address in the high nibble, destination's in the
// low), the opcode, then the operands. The TV is logical address 0; 15 is broadcast
// (and, as initiator, "unregistered").
//
//   <Standby>                    header(me, TV)  0x36
//   <Image View On>              header(me, TV)  0x04
//   <Active Source>              header(me, 15)  0x82  physical address (2 bytes, big-endian)
//   <Give Device Power Status>   header(me, TV)  0x8F
//   <Report Power Status>        header(TV, me)  0x90  status: 0 on, 1 standby,
//                                                      2 standby->on, 3 on->standby
//   <Feature Abort>              header(TV, me)  0x00  the refused opcode, a reason
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace lumivane {

inline constexpr std::uint8_t kCecTvAddress = 0;
inline constexpr std::uint8_t kCecBroadcastAddress = 15;
// A physical address no device has: the HDMI link is down or not yet known.
inline constexpr std::uint16_t kCecNoPhysicalAddress = 0xFFFF;

enum class CecOpcode : std::uint8_t {
    FeatureAbort = 0x00,
    ImageViewOn = 0x04,
    Standby = 0x36,
    ActiveSource = 0x82,
    GiveDevicePowerStatus = 0x8F,
    ReportPowerStatus = 0x90,
};

enum class CecPowerStatus : std::uint8_t {
    On = 0,
    Standby = 1,
    GoingOn = 2,       // in transition standby to on
    GoingStandby = 3,  // in transition on to standby
};

using CecMessage = std::vector<std::uint8_t>;

// initiator is the sender's logical address (0..15); the TV is the destination of all
// but <Active Source>, which is broadcast with the sender's physical address.
CecMessage CecStandby(std::uint8_t initiator);
CecMessage CecImageViewOn(std::uint8_t initiator);
CecMessage CecActiveSource(std::uint8_t initiator, std::uint16_t physicalAddress);
CecMessage CecGiveDevicePowerStatus(std::uint8_t initiator);

// The power status in a <Report Power Status> from the TV, or nothing for any other
// message (another sender or opcode, a missing operand, a status the standard does not
// define).
std::optional<CecPowerStatus> CecTvPowerStatus(std::span<const std::uint8_t> message);
// Whether message is the TV's <Feature Abort> of opcode.
bool CecTvRefused(std::span<const std::uint8_t> message, CecOpcode opcode);

// "on", "standby", "going on", "going to standby".
std::string CecPowerStatusName(CecPowerStatus status);
// "1.0.0.0"; "none" for kCecNoPhysicalAddress.
std::string CecPhysicalAddressText(std::uint16_t physicalAddress);
// The bytes in hex, "40:8f", for lines about a message.
std::string CecMessageText(std::span<const std::uint8_t> message);

} // namespace lumivane
