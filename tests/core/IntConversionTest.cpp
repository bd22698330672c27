/*
 * Checks how text becomes a 32-bit integer, how seconds become a millisecond interval and how an
 * error message is finished for display. The integer cases sit in one table that a single loop
 * runs through, so a new accepted or refused form needs just a new row. The interval and message
 * checks stand alone and share no state with it.
 */
#include "Errors.h"
#include "IntConversion.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

using namespace lumivane;

namespace {

struct Row {
    std::string_view text;
    std::optional<std::int32_t> value;  // nullopt: the conversion fails
};

// Hexadecimal digits fill 32 bits and are then read as signed: $FFFFFFFF is -1, and a minus in
// front turns that into 1. Leading spaces are skipped, but a tab or a trailing space is refused.
constexpr std::array kRows = {
    Row{"0", 0},
    Row{"5", 5},
    Row{"   5", 5},
    Row{"+7", 7},
    Row{"-7", -7},
    Row{"  -12", -12},
    Row{"007", 7},
    Row{"2147483647", 2147483647},
    Row{"-2147483648", INT32_MIN},
    Row{"2147483648", std::nullopt},
    Row{"-2147483649", std::nullopt},
    Row{"99999999999999999999", std::nullopt},
    Row{"$A", 10},
    Row{"$a", 10},
    Row{"x1F", 31},
    Row{"X1f", 31},
    Row{"0x10", 16},
    Row{"0X10", 16},
    Row{"-$10", -16},
    Row{"+0x10", 16},
    Row{"$FFFFFFFF", -1},
    Row{"-$FFFFFFFF", 1},
    Row{"$80000000", INT32_MIN},
    Row{"$100000000", std::nullopt},
    Row{"$", std::nullopt},
    Row{"0x", std::nullopt},
    Row{"$G", std::nullopt},
    Row{"", std::nullopt},
    Row{" ", std::nullopt},
    Row{"-", std::nullopt},
    Row{"+", std::nullopt},
    Row{"1.5", std::nullopt},
    Row{"5s", std::nullopt},
    Row{"5 ", std::nullopt},
    Row{"\t5", std::nullopt},
    Row{"- 5", std::nullopt},
    Row{"--5", std::nullopt},
    Row{"abc", std::nullopt},
    Row{"1e3", std::nullopt},
    Row{"0x-1", std::nullopt},
    Row{"daojs", std::nullopt},
};

} // namespace

TEST(IntConversion, AcceptsExactlyTheDocumentedForms)
{
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string("text: '") + std::string(row.text) + "'");
        if (row.value) {
            EXPECT_EQ(ParseInteger(row.text), *row.value);
        } else {
            try {
                ParseInteger(row.text);
                // Reached when ParseInteger returns instead of throwing; without it a wrongly
                // accepted text would pass unnoticed.
                ADD_FAILURE() << "converted";
            } catch (const IntegerFormatError& e) {
                EXPECT_EQ(std::string(e.what()), "'" + std::string(row.text) + "' is not a valid integer value");
            }
        }
    }
}

TEST(IntConversion, SecondsToIntervalWrapsIn32Bits)
{
    EXPECT_EQ(SecondsToIntervalMs(0), 0u);
    EXPECT_EQ(SecondsToIntervalMs(5), 5000u);
    EXPECT_EQ(SecondsToIntervalMs(10000), 10000000u);
    EXPECT_EQ(SecondsToIntervalMs(-1), 4294966296u);          // 2^32 - 1000
    EXPECT_EQ(SecondsToIntervalMs(4294968), 704u);            // 4294968000 mod 2^32
    EXPECT_EQ(SecondsToIntervalMs(2147483647), 4294966296u);  // (2^31-1)*1000 mod 2^32
}

TEST(ErrorReport, AddsAFullStopOnlyAfterCharactersSortingAfterIt)
{
    EXPECT_EQ(ErrorReportText("'daojs' is not a valid integer value"), "'daojs' is not a valid integer value.");
    EXPECT_EQ(ErrorReportText("done."), "done.");
    EXPECT_EQ(ErrorReportText("ends in a comma,"), "ends in a comma,");
    EXPECT_EQ(ErrorReportText("ends in !"), "ends in !");
    // The last byte is above 0x7F and has to count as unsigned: as a negative char it would sort
    // before the full stop, and none would be added.
    EXPECT_EQ(ErrorReportText("设置"), "设置.");
    EXPECT_EQ(ErrorReportText(""), "");
}
