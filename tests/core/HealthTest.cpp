// The machine's health read from fixture files laid out as the kernel's are: thermal
// zones, the Raspberry Pi firmware's throttle flags, the process's status.
#include "Health.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace lumivane;
using lumivane::test::TempDir;
using lumivane::test::WriteFileBytes;

namespace {

// Describes one folder to lay out under class/thermal. A null member leaves its file out
// altogether, while an empty string would still write an empty file, so the two cases stay apart.
struct Zone {
    const char* folder;  // under class/thermal
    const char* type;    // none: no type file
    const char* temp;    // none: no temp file
};

// Creates class/thermal even for an empty list, so a row without zones tests a thermal folder that
// is there but holds nothing. The root without any such folder is a case of its own at the end of
// the test.
void WriteZones(const TempDir& root, const std::vector<Zone>& zones)
{
    const std::filesystem::path thermal = root / "class" / "thermal";
    std::filesystem::create_directories(thermal);
    for (const Zone& zone : zones) {
        std::filesystem::create_directories(thermal / zone.folder);
        if (zone.type)
            WriteFileBytes(thermal / zone.folder / "type", zone.type);
        if (zone.temp)
            WriteFileBytes(thermal / zone.folder / "temp", zone.temp);
    }
}

} // namespace

// The files hold thousandths of a degree and the expected values are degrees: "48312" must come
// back as 48.312.
TEST(Health, TakesTheCpusThermalZoneElseTheFirst)
{
    struct Row {
        const char* what;
        std::vector<Zone> zones;
        std::optional<double> celsius;
    };
    // With no CPU zone among them, the lowest zone number wins. Sorted as text, thermal_zone10
    // would come before thermal_zone2 and give 30.0 instead of 42.5. A chosen zone whose temp is
    // missing or unreadable gives no value at all.
    const std::array kRows = {
        Row{"a Raspberry Pi's zone", {{"thermal_zone0", "cpu-thermal\n", "48312\n"}}, 48.312},
        Row{"Intel's package beside others",
            {{"thermal_zone0", "acpitz\n", "27800\n"}, {"thermal_zone1", "pch_skylake\n", "40000\n"},
                {"thermal_zone2", "x86_pkg_temp\n", "55000\n"}},
            55.0},
        Row{"the named zone after zone 10 in the folder's order",
            {{"thermal_zone10", "cpu-thermal\n", "61000\n"}, {"thermal_zone9", "gpu-thermal\n", "50000\n"}}, 61.0},
        Row{"neither: the first by number, not by name",
            {{"thermal_zone10", "acpitz\n", "30000\n"}, {"thermal_zone2", "soc_thermal\n", "42500\n"}}, 42.5},
        Row{"below zero", {{"thermal_zone0", "cpu-thermal\n", "-5000\n"}}, -5.0},
        Row{"a zone without a type is one of the others", {{"thermal_zone0", nullptr, "33000\n"}}, 33.0},
        Row{"no zone", {}, std::nullopt},
        Row{"only cooling devices", {{"cooling_device0", "Processor\n", nullptr}}, std::nullopt},
        Row{"the chosen zone's temp missing", {{"thermal_zone0", "cpu-thermal\n", nullptr}}, std::nullopt},
        Row{"the chosen zone's temp not a number", {{"thermal_zone0", "cpu-thermal\n", "hot\n"}}, std::nullopt},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // A new root for each row, or zones left by an earlier row would take part in the choice.
        TempDir root;
        WriteZones(root, row.zones);
        const std::optional<double> celsius = ReadCpuCelsius(root.str());
        ASSERT_EQ(celsius.has_value(), row.celsius.has_value());
        if (celsius) {
            EXPECT_DOUBLE_EQ(*celsius, *row.celsius);
        }
    }
    TempDir empty;
    EXPECT_FALSE(ReadCpuCelsius(empty.str())) << "no class/thermal at all";
}

// Checks the reading of the text and the decoding of its bits in one pass, so a failing row can
// come from either function.
TEST(Health, ReadsTheFirmwaresThrottleFlagsNowAndSinceBoot)
{
    struct Row {
        const char* text;  // none: no file
        std::optional<ThrottleState> state;
    };
    // The text is hexadecimal, with or without 0x. Bit 0 is under-voltage and bits 1 to 3 all
    // count as throttled; the same bits shifted up by 16 are the ones since boot. So 50005 sets
    // bits 0, 2, 16 and 18 and turns on all four members, and e0000 sets bits 17 to 19, which make
    // one.
    const std::array kRows = {
        Row{"0\n", ThrottleState{}},
        Row{"1\n", ThrottleState{.underVoltage = true}},
        Row{"10000\n", ThrottleState{.underVoltageSinceBoot = true}},
        Row{"50005\n", ThrottleState{true, true, true, true}},
        Row{"0x50000\n", ThrottleState{.underVoltageSinceBoot = true, .throttledSinceBoot = true}},
        Row{"2\n", ThrottleState{.throttled = true}},
        Row{"8\n", ThrottleState{.throttled = true}},
        Row{"e0000\n", ThrottleState{.throttledSinceBoot = true}},
        Row{"80000\n", ThrottleState{.throttledSinceBoot = true}},
        Row{"", std::nullopt},
        Row{"throttled\n", std::nullopt},
        Row{nullptr, std::nullopt},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.text ? row.text : "no file");
        TempDir root;
        // The folder is made for the null row too, so there only the file itself is missing.
        const std::filesystem::path firmware = root / "devices" / "platform" / "soc" / "soc:firmware";
        std::filesystem::create_directories(firmware);
        if (row.text)
            WriteFileBytes(firmware / "get_throttled", row.text);
        const std::optional<std::uint32_t> flags = ReadThrottleFlags(root.str());
        ASSERT_EQ(flags.has_value(), row.state.has_value());
        if (flags) {
            EXPECT_EQ(ThrottleStateOf(*flags), *row.state);
        }
    }
}

TEST(Health, ReadsTheResidentMemoryOfTheProcess)
{
    struct Row {
        const char* status;  // none: no file
        std::optional<std::uint64_t> bytes;
    };
    // The kernel's kB are units of 1024 bytes: 81234 kB is 83183616 bytes. The lines around VmRSS
    // carry other numbers that must not be taken for it. A status without the line gives no value,
    // not zero.
    const std::array kRows = {
        Row{"Name:\tlumivane\nVmPeak:\t  900000 kB\nVmRSS:\t   81234 kB\nRssAnon:\t   40000 kB\n", 81234ull * 1024},
        Row{"Name:\tkthreadd\nState:\tS (sleeping)\n", std::nullopt},
        Row{"Name:\tx\nVmRSS:\t  lots kB\n", std::nullopt},
        Row{nullptr, std::nullopt},
    };
    for (const Row& row : kRows) {
        TempDir root;
        std::filesystem::create_directories(root / "self");
        if (row.status)
            WriteFileBytes(root / "self" / "status", row.status);
        EXPECT_EQ(ReadResidentBytes(root.str()), row.bytes) << (row.status ? row.status : "no file");
    }
    // This process's own, as the kernel has it.
    const std::optional<std::uint64_t> own = ReadResidentBytes("/proc");
    ASSERT_TRUE(own);
    // A result left in kB would pass this bound only if the process held more than 1 GiB, so the
    // check also catches a lost factor of 1024.
    EXPECT_GT(*own, 1024u * 1024u);
}
