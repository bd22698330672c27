/*
 * Checks how FitBounds scales a picture into an area and centres it with truncating division, and
 * what it returns when there is no picture. The rows all pass in the same earlier bounds, so a
 * field wrongly left over from them would show up in the comparison.
 */
#include "SlideLayout.h"

#include <gtest/gtest.h>

#include <array>

using namespace lumivane;

TEST(SlideLayout, FitsAndCentresWithTruncatingArithmetic)
{
    struct Row {
        std::int32_t aw, ah, pw, ph;
        SlideBounds expected;
    };
    // The results match filling the width first: 1775x999 gives 999 * 1920 / 1775 = 1080 after
    // truncation, which fits, so there are no bars. For 1024x683 the height is the limit: 1024 *
    // 768 / 683 = 1151, left (1366 - 1151) / 2 = 107.
    constexpr std::array kRows = {
        Row{1920, 1080, 4000, 1000, {0, 300, 1920, 480}},
        Row{1920, 1080, 1000, 2000, {690, 0, 540, 1080}},
        Row{1920, 1080, 1920, 1080, {0, 0, 1920, 1080}},
        Row{1920, 1080, 800, 600, {240, 0, 1440, 1080}},
        Row{1280, 1024, 1024, 768, {0, 32, 1280, 960}},
        Row{1366, 768, 1024, 683, {107, 0, 1151, 768}},
        Row{1920, 1080, 1775, 999, {0, 0, 1920, 1080}},
        Row{1921, 1080, 1000, 2000, {690, 0, 540, 1080}},
        Row{0, 0, 800, 600, {0, 0, 0, 0}},
        Row{1920, 1080, 800, 0, {0, 540, 1920, 0}},
        Row{32767, 32767, 65535, 65535, {0, 0, 32767, 32767}},
    };
    for (const Row& r : kRows) {
        SCOPED_TRACE(testing::Message() << r.aw << "x" << r.ah << " picture " << r.pw << "x" << r.ph);
        const FitResult fit = FitBounds(r.aw, r.ah, r.pw, r.ph, SlideBounds{200, 72, 713, 498});
        EXPECT_FALSE(fit.stoppedEarly);
        EXPECT_EQ(fit.bounds, r.expected) << fit.bounds.left << "," << fit.bounds.top << "," << fit.bounds.width << ","
                                          << fit.bounds.height;
    }
}

TEST(SlideLayout, NoPictureSetsOnlyTheWidthAndStops)
{
    const FitResult fit = FitBounds(1920, 1080, 0, 0, SlideBounds{200, 72, 713, 498});
    EXPECT_TRUE(fit.stoppedEarly);
    EXPECT_EQ(fit.bounds, (SlideBounds{200, 72, 1920, 498}));
}
