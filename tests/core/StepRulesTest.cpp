/*
 * Pins down how a playlist cursor moves: one step either way with wrap-around, the step made by a
 * tick, and the prediction of the likely next positions. The tick takes two separate reads of the
 * order string, and the table includes reads that disagree. A cursor of -1 stands before the first
 * entry.
 */
#include "StepRules.h"

#include "Settings.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

using namespace lumivane;

TEST(StepRules, WrapAroundAgainstTheCount)
{
    struct Row {
        std::int32_t count, cursor, forward, backward;
    };
    // Only the forward step corrects a cursor beyond the end: from 7 of 5 it gives 0, while the
    // backward step just subtracts one and gives 6, still outside the list. With no entries, back
    // gives count - 1 = -1 and forward gives 0.
    constexpr std::array kRows = {
        Row{5, -1, 0, 4}, Row{5, 0, 1, 4}, Row{5, 3, 4, 2}, Row{5, 4, 0, 3},
        Row{5, 7, 0, 6},  // beyond the end of a refilled playlist
        Row{1, -1, 0, 0}, Row{1, 0, 0, 0},
        Row{0, -1, 0, -1}, Row{0, 0, 0, -1},
        Row{3, 6, 0, 5}, Row{3, 3, 0, 2},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "count " << r.count << " cursor " << r.cursor);
        EXPECT_EQ(StepForward(r.cursor, r.count), r.forward);
        EXPECT_EQ(StepBackward(r.cursor, r.count), r.backward);
    }
}

TEST(StepRules, TickStepsByEachReadOfTheOrder)
{
    constexpr std::string_view fwd = kOrderForward, back = kOrderBackward;
    struct Row {
        std::string_view first, second;
        std::int32_t count, cursor, expected;
    };
    // The first read can only cause a step back and the second only a step forward, which is why
    // forward followed by backward leaves the cursor at 1.
    constexpr std::array kRows = {
        Row{fwd, fwd, 3, -1, 0}, Row{fwd, fwd, 3, 2, 0},
        Row{back, back, 3, -1, 2}, Row{back, back, 3, 0, 2}, Row{back, back, 3, 2, 1},
        Row{"", "", 3, 1, 1}, Row{"biaozhi", "biaozhi", 3, -1, -1},  // no order: the cursor stays
        Row{back, fwd, 3, 1, 1},  // saved between the reads: one step back, then one forward
        Row{back, fwd, 3, -1, 0},  // back to 2, then forward wraps to 0
        Row{fwd, back, 3, 1, 1},  // neither read steps
        Row{fwd, fwd, 0, -1, 0}, Row{back, back, 0, -1, -1},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << "reads " << r.first << "/" << r.second << " count " << r.count << " cursor " << r.cursor);
        EXPECT_EQ(TickStep(r.first, r.second, r.cursor, r.count), r.expected);
    }
}

TEST(StepRules, LikelyNextIsTheTickThenTheKeyAgainstTheOrder)
{
    struct Row {
        std::string_view order;
        std::int32_t count, cursor, byTick, byKey;
    };
    // The last column is the step against the order: going forward from 3 of 4, the tick wraps to
    // 0 while the key leads back to 2.
    constexpr std::array kRows = {
        Row{kOrderForward, 4, -1, 0, 3}, Row{kOrderForward, 4, 3, 0, 2},
        Row{kOrderBackward, 4, -1, 3, 0}, Row{kOrderBackward, 4, 0, 3, 1},
        Row{"other", 4, 1, 1, 0},  // the tick stays; a key back is the likelier step
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << r.order << " count " << r.count << " cursor " << r.cursor);
        const LikelyNext next = LikelyNextCursors(r.order, r.cursor, r.count);
        EXPECT_EQ(next.byTick, r.byTick);
        EXPECT_EQ(next.byKeyAgainstOrder, r.byKey);
    }
}
