/*
 * Builds CEC messages as byte vectors, recognises the TV's replies and puts both into readable
 * text. The builders share one way of packing the header, and the reply readers share one check of
 * sender, addressing and opcode. That check vouches for two bytes only, so each reader tests for a
 * third before using the operand.
 */
#include "CecMessages.h"

#include <cstdio>

namespace lumivane {

namespace {

std::uint8_t header(std::uint8_t initiator, std::uint8_t destination)
{
    // The masks keep each address in its own nibble: 4 to the TV gives 0x40, 4 to broadcast gives
    // 0x4F.
    return static_cast<std::uint8_t>(((initiator & 0x0F) << 4) | (destination & 0x0F));
}

CecMessage toTv(std::uint8_t initiator, CecOpcode opcode)
{
    return {header(initiator, kCecTvAddress), static_cast<std::uint8_t>(opcode)};
}

bool fromTvWith(std::span<const std::uint8_t> message, CecOpcode opcode)
{
    // A directed reply: the TV as initiator, not broadcast.
    return message.size() >= 2 && (message[0] >> 4) == kCecTvAddress && (message[0] & 0x0F) != kCecBroadcastAddress
        && message[1] == static_cast<std::uint8_t>(opcode);
}

} // namespace

CecMessage CecStandby(std::uint8_t initiator) { return toTv(initiator, CecOpcode::Standby); }

CecMessage CecImageViewOn(std::uint8_t initiator) { return toTv(initiator, CecOpcode::ImageViewOn); }

CecMessage CecActiveSource(std::uint8_t initiator, std::uint16_t physicalAddress)
{
    // High byte first: address 0x1200 goes out as 0x12, 0x00.
    return {header(initiator, kCecBroadcastAddress), static_cast<std::uint8_t>(CecOpcode::ActiveSource),
        static_cast<std::uint8_t>(physicalAddress >> 8), static_cast<std::uint8_t>(physicalAddress & 0xFF)};
}

CecMessage CecGiveDevicePowerStatus(std::uint8_t initiator) { return toTv(initiator, CecOpcode::GiveDevicePowerStatus); }

std::optional<CecPowerStatus> CecTvPowerStatus(std::span<const std::uint8_t> message)
{
    // Values above 3 are turned away here, so the cast below yields only named statuses.
    if (!fromTvWith(message, CecOpcode::ReportPowerStatus) || message.size() < 3 || message[2] > 3)
        return std::nullopt;
    return static_cast<CecPowerStatus>(message[2]);
}

bool CecTvRefused(std::span<const std::uint8_t> message, CecOpcode opcode)
{
    // For example 04 00 36 is the TV telling device 4 that it refuses Standby.
    return fromTvWith(message, CecOpcode::FeatureAbort) && message.size() >= 3
        && message[2] == static_cast<std::uint8_t>(opcode);
}

std::string CecPowerStatusName(CecPowerStatus status)
{
    switch (status) {
    case CecPowerStatus::On:
        return "on";
    case CecPowerStatus::Standby:
        return "standby";
    case CecPowerStatus::GoingOn:
        return "going on";
    case CecPowerStatus::GoingStandby:
        return "going to standby";
    }
    // Reached only by a value cast from outside the four enumerators.
    return "unknown";
}

std::string CecPhysicalAddressText(std::uint16_t physicalAddress)
{
    if (physicalAddress == kCecNoPhysicalAddress)
        return "none";
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (physicalAddress >> 12) & 0xF, (physicalAddress >> 8) & 0xF,
        (physicalAddress >> 4) & 0xF, physicalAddress & 0xF);
    return text;
}

std::string CecMessageText(std::span<const std::uint8_t> message)
{
    std::string text;
    for (std::uint8_t byte : message) {
        char hex[4];
        // text is empty only before the first byte, so colons fall between bytes; ":8f" and its
        // NUL fill hex exactly.
        std::snprintf(hex, sizeof hex, text.empty() ? "%02x" : ":%02x", byte);
        text += hex;
    }
    return text;
}

} // namespace lumivane
