/*
 * Compares the CEC frames built by the message functions with literal bytes, then feeds
 * hand-written frames to the two functions that read the TV's answers. Text forms and the setting
 * that turns CEC on or off follow. Most tests loop over a table whose first column goes to
 * SCOPED_TRACE, so a failure names its row. No device is involved: frames are plain byte
 * sequences, and the setting comes from a file in a temporary folder.
 */
#include "CecMessages.h"
#include "IniFile.h"
#include "Settings.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace lumivane;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

struct MessageCase {
    const char* what;
    CecMessage message;
    CecMessage bytes;  // as the CEC standard lays them out
};

// The first byte holds the sender in its high half and the receiver in its low half, so 4 to the
// TV is 0x40 and 4 to everyone is 0x4F. Operands follow the opcode, high byte first: 0x3210
// becomes 0x32, 0x10.
TEST(CecMessages, AreTheStandardsBytes)
{
    // Playback device 1 (logical address 4) at physical address 1.0.0.0, and one from
    // the unregistered address 15 at 3.2.1.0.
    const std::array<MessageCase, 7> cases{{
        {"standby to the TV", CecStandby(4), {0x40, 0x36}},
        {"image view on", CecImageViewOn(4), {0x40, 0x04}},
        {"active source, broadcast", CecActiveSource(4, 0x1000), {0x4F, 0x82, 0x10, 0x00}},
        {"active source of 3.2.1.0", CecActiveSource(4, 0x3210), {0x4F, 0x82, 0x32, 0x10}},
        {"give device power status", CecGiveDevicePowerStatus(4), {0x40, 0x8F}},
        {"from the unregistered address", CecImageViewOn(15), {0xF0, 0x04}},
        {"recording device 1", CecStandby(1), {0x10, 0x36}},
    }};
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.message, c.bytes);
    }
}

struct ReplyCase {
    const char* what;
    CecMessage message;
    std::optional<CecPowerStatus> status;
};

// The sender half must be 0, the TV, but the receiver may be 4 or 8. It may not be 15, since a
// broadcast answers nobody. An operand above 3 gives no status instead of a wrong one.
TEST(CecMessages, ReadTheTvsPowerStatusAndNothingElse)
{
    const std::array<ReplyCase, 10> cases{{
        {"on", {0x04, 0x90, 0x00}, CecPowerStatus::On},
        {"standby", {0x04, 0x90, 0x01}, CecPowerStatus::Standby},
        {"going on", {0x04, 0x90, 0x02}, CecPowerStatus::GoingOn},
        {"going to standby", {0x04, 0x90, 0x03}, CecPowerStatus::GoingStandby},
        {"to another device of ours", {0x08, 0x90, 0x00}, CecPowerStatus::On},
        {"status the standard lacks", {0x04, 0x90, 0x04}, std::nullopt},
        {"operand missing", {0x04, 0x90}, std::nullopt},
        {"from another device than the TV", {0x54, 0x90, 0x00}, std::nullopt},
        {"broadcast, not a reply", {0x0F, 0x90, 0x00}, std::nullopt},
        {"feature abort", {0x04, 0x00, 0x8F, 0x00}, std::nullopt},
    }};
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CecTvPowerStatus(c.message), c.status);
    }
}

// A refusal carries the refused opcode as its third byte. It counts when that byte matches the
// opcode asked about and the TV sent it; a refusal of 0x04, one from device 5 and one with no
// operand do not.
TEST(CecMessages, TellTheTvsRefusal)
{
    EXPECT_TRUE(CecTvRefused(CecMessage{0x04, 0x00, 0x8F, 0x00}, CecOpcode::GiveDevicePowerStatus));
    EXPECT_FALSE(CecTvRefused(CecMessage{0x04, 0x00, 0x04, 0x00}, CecOpcode::GiveDevicePowerStatus));
    EXPECT_FALSE(CecTvRefused(CecMessage{0x54, 0x00, 0x8F, 0x00}, CecOpcode::GiveDevicePowerStatus));
    EXPECT_FALSE(CecTvRefused(CecMessage{0x04, 0x00}, CecOpcode::GiveDevicePowerStatus));
}

TEST(CecMessages, TextForLines)
{
    // Each hex digit is one part of the address.
    EXPECT_EQ(CecPhysicalAddressText(0x1000), "1.0.0.0");
    EXPECT_EQ(CecPhysicalAddressText(0x3210), "3.2.1.0");
    EXPECT_EQ(CecPhysicalAddressText(kCecNoPhysicalAddress), "none");
    EXPECT_EQ(CecMessageText(CecActiveSource(4, 0x1000)), "4f:82:10:00");
    EXPECT_EQ(CecPowerStatusName(CecPowerStatus::GoingOn), "going on");
}

TEST(CecSetting, OnUnlessSetToZero)
{
    TempDir dir;
    const std::string path = (dir / "opt.ini").string();
    struct Case {
        const char* file;
        bool wanted;
    };
    const std::array<Case, 5> cases{{
        {"", true},
        {"[canshu]\r\nqiehuan=5\r\n", true},
        {"[xianshi]\r\ncec=0\r\n", false},
        {"[XianShi]\r\nCEC = 0\r\n", false},
        {"[xianshi]\r\ncec=1\r\n", true},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The file must be written before IniFile is constructed on the next line; the same path
        // is overwritten for each row.
        WriteFileBytes(path, c.file);
        EXPECT_EQ(CecWanted(IniFile(path)), c.wanted);
    }
    EXPECT_TRUE(CecWanted(IniFile((dir / "missing.ini").string())));
}

} // namespace
