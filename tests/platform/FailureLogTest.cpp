// The failure log on its own: one failure is one line whatever its path holds, and what
// it remembers stays bounded.
#include "FailureLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

// A backslash in the input is doubled as well as the control characters being escaped. Otherwise a
// path holding the two characters backslash and n would print exactly like a path holding a real
// line break.
TEST(FailureLogTest, ControlCharactersInPathsAndReasonsAreWrittenAsEscapes)
{
    std::ostringstream out;
    FailureLog log(out);
    // The reason ends with its own line break, which must come out as the two characters \n in
    // front of the one real line end the log adds. One call thus gives exactly one line end in the
    // stream.
    log.Tell(FailureKind::Picture, {"/p/line\nbreak\r\t\x01\\.jpg", "Not a JPEG file: starts with 0x6e 0x6f\n"});
    EXPECT_EQ(out.str(), "lumivane: picture /p/line\\nbreak\\r\\t\\x01\\\\.jpg: Not a JPEG file: starts with 0x6e 0x6f\\n\n");
}

// Unlike the kinds of failure that are told once, a note is not compared with earlier ones: the
// same text given twice is written twice, and both lines are counted.
TEST(FailureLogTest, ANoteIsOneLineEveryTimeItIsGiven)
{
    std::ostringstream out;
    FailureLog log(out);
    // A screen's name comes from the platform: a line break in it must not start a line.
    log.Note("screen HDMI\n1 1920x1080 scale 1");
    log.Note("screen HDMI\n1 1920x1080 scale 1");
    EXPECT_EQ(out.str(), "lumivane: screen HDMI\\n1 1920x1080 scale 1\nlumivane: screen HDMI\\n1 1920x1080 scale 1\n");
    // The count is of lines as the operator sees them. The escaped break inside each note adds
    // nothing to it, so two notes make 2, not 4.
    EXPECT_EQ(log.LinesWritten(), 2u);
}

TEST(FailureLogTest, WhatIsRememberedStaysBoundedAndAFullRecordStartsAfresh)
{
    std::ostringstream out;
    FailureLog log(out);
    // The test takes its limit from the class and works in multiples of it, so it still holds if
    // the constant is changed.
    const std::size_t n = FailureLog::kRememberedFailures;
    // Three times the limit fills the record more than once, so the bound is checked while the
    // record is filling and also after it has had to drop entries.
    for (std::size_t i = 0; i < 3 * n; ++i) {
        log.Tell(FailureKind::Picture, {"/nowhere/" + std::to_string(i) + ".jpg", "No such file or directory"});
        // Checked after each call, not just at the end, because a record that grew past n and was
        // trimmed later would pass a single check after the loop. ASSERT stops the test at the
        // first overrun instead of repeating the failure for each later name.
        ASSERT_LE(log.Remembered(), n);
    }
    // Each name in the loop is new, so no call may be swallowed: dropping old entries must not
    // cost a line.
    EXPECT_EQ(log.LinesWritten(), 3 * n);
    // The latest failure is still remembered; the first was dropped with a full record.
    log.Tell(FailureKind::Picture, {"/nowhere/" + std::to_string(3 * n - 1) + ".jpg", "No such file or directory"});
    // The count has not moved, so the name 3n - 1 was recognised. Had the record been emptied
    // after storing the latest failure rather than before, this call would have written one more
    // line.
    EXPECT_EQ(log.LinesWritten(), 3 * n);
    log.Tell(FailureKind::Picture, {"/nowhere/0.jpg", "No such file or directory"});
    // One line more than before: 0.jpg was told at the start of the loop, was dropped since, and
    // is therefore treated as new. Bounded memory is paid for with such a repeat.
    EXPECT_EQ(log.LinesWritten(), 3 * n + 1);
}

// For this kind the name and the reason together decide what counts as already told. Two reasons
// from one handler are remembered side by side, unlike a folder's, where a new reason takes the
// place of the last one.
TEST(FailureLogTest, WhatAHandlerDidNotExpectIsToldOncePerHandlerAndReason)
{
    std::ostringstream out;
    FailureLog log(out);
    // The reasons alternate within each round. If only the latest reason per handler were kept,
    // "rescan tick" would be told again in each round; here nine calls must leave three lines.
    for (int i = 0; i < 3; ++i) {
        log.Tell(FailureKind::Handler, {"rescan tick", "Cannot start a worker thread: Resource temporarily unavailable"});
        log.Tell(FailureKind::Handler, {"rescan tick", "std::bad_alloc"});
        log.Tell(FailureKind::Handler, {"decoding ahead", "std::bad_alloc"});
    }
    EXPECT_EQ(out.str(),
        "lumivane: rescan tick: Cannot start a worker thread: Resource temporarily unavailable\n"
        "lumivane: rescan tick: std::bad_alloc\n"
        "lumivane: decoding ahead: std::bad_alloc\n");
}

// A setting is remembered by its section and key together with the value it held. The reason field
// carries the consequence, and the fourth member carries the value printed after the equals sign.
TEST(FailureLogTest, AMalformedSettingIsToldOnceUntilItsValueChanges)
{
    std::ostringstream out;
    FailureLog log(out);
    const std::string consequence = "the day is open all day";
    // Of the six calls to Tell, four write. The second repeats zhou3=8-12 and is silent, zhou4 is
    // another key, and 8:00-12 is another value for zhou3.
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou3"), consequence, std::nullopt, "8-12"});
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou3"), consequence, std::nullopt, "8-12"});
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou4"), consequence, std::nullopt, "8-12"});
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou3"), consequence, std::nullopt, "8:00-12"});
    // Forgetting names one key only. The next call for zhou3 is written though its value is the
    // same as before, while the last call, for zhou4, stays silent because its record was not
    // touched.
    log.Forget(FailureKind::Setting, SettingName("yingye", "zhou3"));
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou3"), consequence, std::nullopt, "8:00-12"});
    log.Tell(FailureKind::Setting, {SettingName("yingye", "zhou4"), consequence, std::nullopt, "8-12"});
    EXPECT_EQ(out.str(),
        "lumivane: setting [yingye] zhou3=8-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou4=8-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou3=8:00-12: the day is open all day\n"
        "lumivane: setting [yingye] zhou3=8:00-12: the day is open all day\n");
}

// Each kind of failure: the line it writes, and when it is told again. A row's calls run
// on a log of their own; the lines are what the operator reads, byte for byte.
TEST(FailureLogTest, EachKindWritesItsLineAndIsToldAgainByItsOwnRule)
{
    // The two stamps agree in their first two numbers and differ in the other three. They stand
    // for the same path before and after its file changed, and comparing them unequal is what
    // makes a picture be told again.
    const FileStamp first{1, 2, 300, 4, 5};
    const FileStamp rewritten{1, 2, 301, 6, 7};
    // The calls are held as a function and not run while the table is built, because each row
    // needs a log that remembers nothing from the rows before it.
    struct Row {
        const char* what;
        std::function<void(FailureLog&)> calls;
        const char* lines;
    };
    const std::vector<Row> rows{
        {"a picture: once per stamp and reason, again after it loaded",
            [&](FailureLog& log) {
                // Written, then silent for the same stamp and reason, then written for the new
                // stamp, then written for the new reason under that stamp. A change in either one
                // is enough.
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "cut off", first});
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "cut off", first});
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "cut off", rewritten});
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "damaged", rewritten});
                log.Tell(FailureKind::Picture, {"/p/b.jpg", "cut off", first});
                // Only the record of a.jpg goes. The same damage is then told again for it, while
                // b.jpg, still remembered with its first stamp, adds no line.
                log.Forget(FailureKind::Picture, "/p/a.jpg");
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "damaged", rewritten});
                log.Tell(FailureKind::Picture, {"/p/b.jpg", "cut off", first});
            },
            "lumivane: picture /p/a.jpg: cut off\n"
            "lumivane: picture /p/a.jpg: cut off\n"
            "lumivane: picture /p/a.jpg: damaged\n"
            "lumivane: picture /p/b.jpg: cut off\n"
            "lumivane: picture /p/a.jpg: damaged\n"},
        {"a picture's note: once per stamp and note, under the picture's own record",
            [&](FailureLog& log) {
                // The expected lines of this row are all alike, so what is checked is their
                // number: six calls to Tell, five lines. Only the immediate repeat of the note is
                // silent.
                log.Tell(FailureKind::PictureNote, {"/p/a.jpg", "profile unused", first});
                log.Tell(FailureKind::PictureNote, {"/p/a.jpg", "profile unused", first});
                // A failure with the same text and stamp as the note is still written, and it
                // replaces the note in the one record they share. That is why the note after it is
                // written again.
                log.Tell(FailureKind::Picture, {"/p/a.jpg", "profile unused", first});
                log.Tell(FailureKind::PictureNote, {"/p/a.jpg", "profile unused", first});
                // Forgetting the picture also forgets its note, since there is no separate record
                // for notes. Code that clears a picture after it loads need not clear a second
                // kind.
                log.Forget(FailureKind::Picture, "/p/a.jpg");
                log.Tell(FailureKind::PictureNote, {"/p/a.jpg", "profile unused", first});
                // No stamp is not the same as any stamp: going from a known stamp to none counts
                // as a change and is told.
                log.Tell(FailureKind::PictureNote, {"/p/a.jpg", "profile unused", std::nullopt});
            },
            "lumivane: picture /p/a.jpg: profile unused\n"
            "lumivane: picture /p/a.jpg: profile unused\n"
            "lumivane: picture /p/a.jpg: profile unused\n"
            "lumivane: picture /p/a.jpg: profile unused\n"
            "lumivane: picture /p/a.jpg: profile unused\n"},
        {"the music and the settings file: every time",
            [](FailureLog& log) {
                // Two rounds of identical calls give four lines. For these kinds nothing is
                // compared with earlier calls, so there is also nothing to forget.
                for (int i = 0; i < 2; ++i) {
                    log.Tell(FailureKind::Music, {"/m/a.mp3", "Resource not found."});
                    log.Tell(FailureKind::SettingsNotSaved, {"/s/opt.ini", "Permission denied"});
                }
                // An empty reason is printed as it is, leaving the colon and a space at the end of
                // the line. The fallback text "no reason given" belongs to the lost sound output
                // alone.
                log.Tell(FailureKind::Music, {"/m/a.mp3", ""});
            },
            "lumivane: music /m/a.mp3: Resource not found.\n"
            "lumivane: settings file /s/opt.ini: Permission denied\n"
            "lumivane: music /m/a.mp3: Resource not found.\n"
            "lumivane: settings file /s/opt.ini: Permission denied\n"
            "lumivane: music /m/a.mp3: \n"},
        {"the sound output lost and back: every time, a loss without a reason says so",
            [](FailureLog& log) {
                // Lost and back share the "music" prefix with ordinary music failures, and the
                // words after the path tell them apart. The line for back takes no reason, so it
                // ends without a colon.
                log.Tell(FailureKind::SoundOutputLost, {"/m/a.mp3", "Connection terminated"});
                log.Tell(FailureKind::SoundOutputBack, {"/m/a.mp3", ""});
                log.Tell(FailureKind::SoundOutputLost, {"/m/a.mp3", ""});
                // The same loss twice with no return between them is still two lines, which shows
                // that these kinds are not told only on a change of state.
                log.Tell(FailureKind::SoundOutputLost, {"/m/a.mp3", ""});
                log.Tell(FailureKind::SoundOutputBack, {"/m/a.mp3", ""});
            },
            "lumivane: music /m/a.mp3: sound output lost: Connection terminated\n"
            "lumivane: music /m/a.mp3: sound output back\n"
            "lumivane: music /m/a.mp3: sound output lost: no reason given\n"
            "lumivane: music /m/a.mp3: sound output lost: no reason given\n"
            "lumivane: music /m/a.mp3: sound output back\n"},
        {"a folder: once per reason until it is read",
            [](FailureLog& log) {
                // Only the last reason is kept per folder. Going from "Permission denied" to "No
                // such file or directory" and back therefore writes a line at each turn, though
                // the first reason had been told before.
                log.Tell(FailureKind::Folder, {"/p", "Permission denied"});
                log.Tell(FailureKind::Folder, {"/p", "Permission denied"});
                log.Tell(FailureKind::Folder, {"/q", "Permission denied"});
                log.Tell(FailureKind::Folder, {"/p", "No such file or directory"});
                log.Tell(FailureKind::Folder, {"/p", "Permission denied"});
                log.Forget(FailureKind::Folder, "/p");
                // Forgetting something that is no longer remembered must be harmless, so callers
                // may do it after each good read without asking first.
                log.Forget(FailureKind::Folder, "/p");
                log.Tell(FailureKind::Folder, {"/p", "Permission denied"});
                // The other folder keeps its record through all that happened to /p, so this call
                // is silent.
                log.Tell(FailureKind::Folder, {"/q", "Permission denied"});
            },
            "lumivane: picture folder /p: Permission denied\n"
            "lumivane: picture folder /q: Permission denied\n"
            "lumivane: picture folder /p: No such file or directory\n"
            "lumivane: picture folder /p: Permission denied\n"
            "lumivane: picture folder /p: Permission denied\n"},
        {"the broker: once per reason until it is reached",
            [](FailureLog& log) {
                log.Tell(FailureKind::Remote, {"mqtt://b:1883", "Connection refused"});
                log.Tell(FailureKind::Remote, {"mqtt://b:1883", "Connection refused"});
                // Reaching the broker clears its record, so a later refusal is told again even
                // though it reads exactly like the first one.
                log.Forget(FailureKind::Remote, "mqtt://b:1883");
                log.Tell(FailureKind::Remote, {"mqtt://b:1883", "Connection refused"});
                log.Tell(FailureKind::Remote, {"mqtt://b:1883", "timed out"});
            },
            "lumivane: remote control mqtt://b:1883: Connection refused\n"
            "lumivane: remote control mqtt://b:1883: Connection refused\n"
            "lumivane: remote control mqtt://b:1883: timed out\n"},
        {"a setting: once per value, whatever its consequence, until it is usable",
            [](FailureLog& log) {
                log.Tell(FailureKind::Setting, {SettingName("yuancheng", "fuwuqi"), "not a broker; remote control off", std::nullopt, "tcp://b"});
                // Same key and same value with a different consequence: silent. The consequence is
                // part of the line but not of the comparison.
                log.Tell(FailureKind::Setting, {SettingName("yuancheng", "fuwuqi"), "another consequence", std::nullopt, "tcp://b"});
                log.Tell(FailureKind::Setting, {SettingName("neirong", "leixing"), "cannot show .bmp pictures", std::nullopt, "bmp"});
                // Once the setting has been usable, the same bad value coming back is news again
                // and is written a second time.
                log.Forget(FailureKind::Setting, SettingName("neirong", "leixing"));
                log.Tell(FailureKind::Setting, {SettingName("neirong", "leixing"), "cannot show .bmp pictures", std::nullopt, "bmp"});
            },
            "lumivane: setting [yuancheng] fuwuqi=tcp://b: not a broker; remote control off\n"
            "lumivane: setting [neirong] leixing=bmp: cannot show .bmp pictures\n"
            "lumivane: setting [neirong] leixing=bmp: cannot show .bmp pictures\n"},
        {"kinds are remembered apart: the same name as a picture, a folder, a broker",
            [](FailureLog& log) {
                // Four kinds share one name and one reason, and all four are written. Forgetting
                // the folder must leave the other three records alone, so the last three calls add
                // nothing.
                log.Tell(FailureKind::Picture, {"/x", "gone", std::nullopt});
                log.Tell(FailureKind::Folder, {"/x", "gone"});
                log.Tell(FailureKind::Remote, {"/x", "gone"});
                log.Tell(FailureKind::Handler, {"/x", "gone"});
                log.Forget(FailureKind::Folder, "/x");
                log.Tell(FailureKind::Picture, {"/x", "gone", std::nullopt});
                log.Tell(FailureKind::Remote, {"/x", "gone"});
                log.Tell(FailureKind::Handler, {"/x", "gone"});
            },
            "lumivane: picture /x: gone\n"
            "lumivane: picture folder /x: gone\n"
            "lumivane: remote control /x: gone\n"
            "lumivane: /x: gone\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::ostringstream out;
        FailureLog log(out);
        row.calls(log);
        EXPECT_EQ(out.str(), row.lines);
        // No row calls Note, so each line written is a failure and the two counters must agree.
        EXPECT_EQ(log.FailuresWritten(), log.LinesWritten());
    }
}
