// The failure log on its own: one failure is one line whatever its path holds, and what
// it remembers stays bounded.
#include "FailureLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace lumivane;
using namespace lumivane::test;

TEST(FailureLogTest, ControlCharactersInPathsAndReasonsAreWrittenAsEscapes)
{
    std::ostringstream out;
    FailureLog log(out);
    // The \x01 escape ends at the backslash after it, so the path holds one byte 0x01 and then one
    // real backslash.
    log.PictureFailed("/p/line\nbreak\r\t\x01\\.jpg", "Not a JPEG file: starts with 0x6e 0x6f\n");
    // A real backslash is doubled, so it can't be mistaken for the start of an escape; the only
    // raw line break is the last one, which ends the line.
    EXPECT_EQ(out.str(), "lumivane: picture /p/line\\nbreak\\r\\t\\x01\\\\.jpg: Not a JPEG file: starts with 0x6e 0x6f\\n\n");
}

TEST(FailureLogTest, ANoteIsOneLineEveryTimeItIsGiven)
{
    std::ostringstream out;
    FailureLog log(out);
    // A screen's name comes from the platform: a line break in it must not start a line.
    log.Note("screen HDMI\n1 1920x1080 scale 1");
    // Unlike a repeated picture failure, the same note given again is written again.
    log.Note("screen HDMI\n1 1920x1080 scale 1");
    EXPECT_EQ(out.str(), "lumivane: screen HDMI\\n1 1920x1080 scale 1\nlumivane: screen HDMI\\n1 1920x1080 scale 1\n");
    EXPECT_EQ(log.LinesWritten(), 2u);
}

TEST(FailureLogTest, WhatIsRememberedStaysBoundedAndAFullRecordStartsAfresh)
{
    std::ostringstream out;
    FailureLog log(out);
    const std::size_t n = FailureLog::kRememberedFailures;
    // Each path is new, so three times the limit has to push the record past its bound.
    for (std::size_t i = 0; i < 3 * n; ++i) {
        log.PictureFailed("/nowhere/" + std::to_string(i) + ".jpg", "No such file or directory");
        // Checked after each failure, not just at the end, so a brief overshoot shows too.
        ASSERT_LE(log.Remembered(), n);
    }
    EXPECT_EQ(log.LinesWritten(), 3 * n);
    // The latest failure is still remembered; the first was dropped with a full record.
    log.PictureFailed("/nowhere/" + std::to_string(3 * n - 1) + ".jpg", "No such file or directory");
    // The loop's last path was 3n - 1, so this repeat adds no line.
    EXPECT_EQ(log.LinesWritten(), 3 * n);
    log.PictureFailed("/nowhere/0.jpg", "No such file or directory");
    EXPECT_EQ(log.LinesWritten(), 3 * n + 1);
}

TEST(FailureLogTest, WhatAHandlerDidNotExpectIsToldOncePerHandlerAndReason)
{
    std::ostringstream out;
    FailureLog log(out);
    // Nine calls hold three distinct pairs, all written in the first round. The second call shares
    // its handler with the first and its reason with the third, so neither alone can decide what
    // counts as a repeat.
    for (int i = 0; i < 3; ++i) {
        log.HandlerFailed("rescan tick", "Cannot start a worker thread: Resource temporarily unavailable");
        log.HandlerFailed("rescan tick", "std::bad_alloc");
        log.HandlerFailed("decoding ahead", "std::bad_alloc");
    }
    EXPECT_EQ(out.str(),
        "lumivane: rescan tick: Cannot start a worker thread: Resource temporarily unavailable\n"
        "lumivane: rescan tick: std::bad_alloc\n"
        "lumivane: decoding ahead: std::bad_alloc\n");
}

TEST(FailureLogTest, AMalformedSettingIsToldOnceUntilItsValueChanges)
{
    std::ostringstream out;
    FailureLog log(out);
    const std::string consequence = "the day is open all day";
    log.SettingMalformed("yingye", "zhou3", "8-12", consequence);
    log.SettingMalformed("yingye", "zhou3", "8-12", consequence);
    log.SettingMalformed("yingye", "zhou4", "8-12", consequence);
    // Same key, new value: told again.
    log.SettingMalformed("yingye", "zhou3", "8:00-12", consequence);
    // Writes nothing itself, but makes the log forget zhou3, so the same bad value is told once
    // more below.
    log.SettingUsable("yingye", "zhou3");
    log.SettingMalformed("yingye", "zhou3", "8:00-12", consequence);
    // Still silent: what happened to zhou3 leaves the memory of zhou4 alone.
    log.SettingMalformed("yingye", "zhou4", "8-12", consequence);
    EXPECT_EQ(out.str(),
        "lumivane: setting [yingye] zhou3=8-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou4=8-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou3=8:00-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou3=8:00-12: the day is open all day\n");
}
