#include "StepRules.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumivane;

TEST(StepRules, WrapAroundAgainstTheCount)
{
    struct Row {
        std::int32_t count, cursor, forward, backward;
    };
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
