// The fade's length as guodu writes it, the judging of a fade's frames, and the row of
// late fades that makes the pictures cut.
#include "FadeTiming.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

using namespace lumivane;

TEST(FadeTiming, GuoduReadsAsSecondsFromZeroToFive)
{
    struct Row {
        std::string_view text;
        std::optional<double> seconds;
    };
    const Row rows[] = {
        {"", 0.0},
        {" \t", 0.0},
        {"0", 0.0},
        {"1", 1.0},
        {" 1.5\t", 1.5},
        {"0.25", 0.25},
        {".5", 0.5},
        {"2.", 2.0},
        {"5", 5.0},
        {"5.0", 5.0},
        {"05", 5.0},
        {"5.01", std::nullopt},
        {"6", std::nullopt},
        {"100000000000000000000", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1,5", std::nullopt},
        {"1e0", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1 s", std::nullopt},
        {"one", std::nullopt},
        {"\xd2\xbb", std::nullopt},  // a GBK character
    };
    for (const Row& row : rows) {
        const std::optional<double> seconds = ParseFadeSeconds(row.text);
        ASSERT_EQ(seconds.has_value(), row.seconds.has_value()) << "\"" << row.text << "\"";
        if (seconds) {
            EXPECT_DOUBLE_EQ(*seconds, *row.seconds) << "\"" << row.text << "\"";
        }
    }
}

TEST(FadeTiming, AFadeIsLateWhenMoreThanAQuarterOfItsFramesAre)
{
    const double period = 16.0;  // over 24 ms is late
    struct Row {
        std::vector<double> intervals;
        bool late;
    };
    const Row rows[] = {
        {{}, false},
        {{100}, true},
        {{24}, false},  // exactly 1.5 periods is on time
        {{24.5}, true},
        {{16, 16, 16, 30}, false},  // one of four: a quarter, not more
        {{16, 16, 30, 30}, true},
        {{16, 16, 16, 16, 16, 16, 16, 30, 30}, false},  // two of nine
        {{16, 16, 16, 16, 16, 16, 30, 30, 30}, true},   // three of nine
    };
    for (const Row& row : rows)
        EXPECT_EQ(FadeWasLate(row.intervals, period), row.late) << row.intervals.size() << " intervals";
}

TEST(FadeTiming, ThreeLateFadesInARowCutUntilTheNextStart)
{
    using V = FadePacing::Verdict;
    FadePacing pacing;
    // The first late fade is told; an on-time fade breaks the row.
    EXPECT_EQ(pacing.FadeEnded(true), V::FirstLate);
    EXPECT_EQ(pacing.FadeEnded(true), V::Late);
    EXPECT_EQ(pacing.FadeEnded(false), V::OnTime);
    EXPECT_EQ(pacing.FadeEnded(true), V::Late);
    EXPECT_EQ(pacing.FadeEnded(true), V::Late);
    EXPECT_FALSE(pacing.Cutting());
    EXPECT_EQ(pacing.FadeEnded(true), V::StartCutting);
    EXPECT_TRUE(pacing.Cutting());

    // A start fades again and counts the row afresh; cutting again is not told again.
    pacing.ShowStarted();
    EXPECT_FALSE(pacing.Cutting());
    EXPECT_EQ(pacing.FadeEnded(true), V::Late);
    EXPECT_EQ(pacing.FadeEnded(true), V::Late);
    EXPECT_FALSE(pacing.Cutting());
    EXPECT_EQ(pacing.FadeEnded(true), V::CutAgain);
    EXPECT_TRUE(pacing.Cutting());
}

TEST(FadeTiming, PercentileTakesTheNearestRank)
{
    EXPECT_EQ(Percentile({}, 50), 0);
    EXPECT_EQ(Percentile({7}, 95), 7);
    EXPECT_EQ(Percentile({4, 1, 3, 2}, 50), 2);
    EXPECT_EQ(Percentile({4, 1, 3, 2}, 95), 4);
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i)
        hundred.push_back(i);
    EXPECT_EQ(Percentile(hundred, 95), 95);
}
