// What the running show tells the operator: one line per distinct failure of a picture,
// the music or a picture folder, never one per tick.
#include "BadInputCorpus.h"
#include "UiTestSupport.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <array>
#include <map>
#include <sstream>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// How the log writes a path: line breaks as escapes.
std::string Escaped(const std::string& text)
{
    // Only \n and \r change, and each becomes two visible characters: a name "a\r\nb.jpg" comes
    // out with \r\n spelled as backslash letters. The expected path then stays on one line, as the
    // log has it, and can be compared with a single entry of failureLines().
    std::string out;
    for (const char c : text)
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// The closing ": " is part of the match: it ends the path, so the prefix for bad.jpg does not also
// count a line about bad.jpg.jpg. The folder goes through Escaped together with the name.
std::string PicturePrefix(const ProgramFolder& folder, const std::string& name)
{
    return "lumivane: picture " + Escaped(folder.pics.string() + "/" + name) + ": ";
}

int CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with start position 0 can match at the very beginning and nowhere else, so text that
    // merely contains the prefix further on is not counted.
    int n = 0;
    for (const std::string& line : lines)
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// The lines told about pictures and picture folders (these shows have no music file).
std::vector<std::string> PictureLines(const WindowHarness& h)
{
    // The filter has no space after "picture" and no path, so "lumivane: picture folder ..." lines
    // pass as well. A test that compares the whole result therefore also notices an unexpected
    // folder failure.
    std::vector<std::string> out;
    for (std::string& line : h.failureLines())
        if (line.rfind("lumivane: picture", 0) == 0)
            out.push_back(std::move(line));
    return out;
}

} // namespace

TEST(FailureReportTest, EachFailingPictureOfTheBadInputCorpusIsToldOnceWithItsPathAndReason)
{
    ProgramFolder folder;
    // Keyed by file name and filled with the entries marked as listed; entries the corpus writes
    // but does not mark stay out, and the playlist size is checked against this map.
    std::map<std::string, BadInputEntry> listed;
    for (BadInputEntry& e : WriteBadInputCorpus(folder.pics, {.includeUnreadable = false}))
        if (e.listed)
            listed.emplace(e.name, e);
    folder.writeSettings("正序", "1", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    // This stops the test on a mismatch because the time advanced next is worked out from
    // listed.size(). With 10 entries it is the first interval plus 30 seconds, that is 31 ticks; a
    // longer playlist would not get its three rounds.
    ASSERT_EQ(h.show->Snapshot().playlist.size(), listed.size());

    // Three rounds through the folder, with rescans on the way.
    h.clock.advance(SlideShow::kAdvanceIntervalMs + 3 * 1000 * listed.size());
    const std::vector<std::string> lines = PictureLines(h);
    std::size_t failing = 0;
    for (const auto& [name, e] : listed) {
        SCOPED_TRACE(name);
        const std::string prefix = PicturePrefix(folder, name);
        if (e.outcome == BadInputOutcome::Shown) {
            EXPECT_EQ(CountStartingWith(lines, prefix), 0);
            continue;
        }
        // Counts the entries that must have a line, for the comparison with the total after the
        // loop.
        ++failing;
        ASSERT_EQ(CountStartingWith(lines, prefix), 1);
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                // The reason is looked for anywhere in the line, so the corpus message may be just
                // a part of what is told.
                EXPECT_NE(line.find(e.message), std::string::npos) << line;
            }
        }
    }
    // Since each failing entry was found exactly once, an equal total rules out lines about other
    // names or about the folder itself.
    EXPECT_EQ(lines.size(), failing) << h.failureText.str();
    EXPECT_TRUE(h.prompts.shown.empty());
}

// Runs a folder of one picture through successive contents of the same file and checks the running
// total of lines after each. The name never changes, so the folder watch sees the same list and
// does not restart the show in between.
TEST(FailureReportTest, AFailingPictureIsToldAgainOnlyWhenItsFileChanges)
{
    ProgramFolder folder;
    const auto bad = folder.pics / "bad.jpg";
    WriteFileBytes(bad, "not a picture\n");
    folder.writeSettings("正序", "1", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    const std::string prefix = PicturePrefix(folder, "bad.jpg");
    const auto ticks = [&](int n) { h.clock.advance(static_cast<std::uint64_t>(n) * 1000); };

    struct Step {
        const char* what;
        // nullopt leaves the file alone, while an empty string is a value and truncates the file
        // to zero bytes, which has a failure reason of its own.
        std::optional<std::string> rewrite;  // new contents of bad.jpg before the ticks
        // Cumulative since the window was made, not the number added by this step: a step that
        // tells nothing repeats the figure before it.
        int linesAfter;
        const char* lastReason;
    };
    // The third rewrite of the file is a good picture, so the total stays at 3 and the last line
    // is still the older failure. The final step writes the very first bytes again and is told as
    // a fourth line, so an earlier report of the same contents does not silence it.
    const Step steps[] = {
        {"the first failing tick", std::nullopt, 1, "Not a JPEG file"},
        {"ticks over the same failure", std::nullopt, 1, "Not a JPEG file"},
        {"rewritten to another failing file", std::string(), 2, "Empty input file"},
        {"rewritten to other text, failing the same way", std::string("other text, also not a picture\n"), 3,
            "Not a JPEG file"},
        {"ticks over that failure", std::nullopt, 3, "Not a JPEG file"},
        {"repaired", MakeJpeg(20, 10), 3, "Not a JPEG file"},
        {"broken again as it first was", std::string("not a picture\n"), 4, "Not a JPEG file"},
    };
    h.clock.advance(SlideShow::kAdvanceIntervalMs);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.rewrite)
            WriteFileBytes(bad, *step.rewrite);
        ticks(5);
        const std::vector<std::string> lines = PictureLines(h);
        // Must stop the test on failure: lines.back() below is undefined on an empty list, and
        // every step expects at least one line.
        ASSERT_EQ(static_cast<int>(lines.size()), step.linesAfter) << h.failureText.str();
        EXPECT_EQ(CountStartingWith(lines, prefix), step.linesAfter);
        EXPECT_NE(lines.back().find(step.lastReason), std::string::npos) << lines.back();
    }
}

TEST(FailureReportTest, APictureWithAColourProfileItCannotUseShowsAndIsToldOncePerFile)
{
    // A JPEG with an APP2 ICC_PROFILE marker right after its SOI that holds no profile.
    const auto withBadProfile = [](const std::string& jpeg) {
        // The explicit length 14 is needed because the name's terminating zero byte would
        // otherwise end the string: 12 bytes of name with its zero, then chunk number 1 of 1. The
        // 600 letters after it stand where the profile would be.
        const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + std::string(600, 'x');
        // A JPEG segment length includes its own two bytes but not the marker: 14 + 600 + 2 = 616,
        // or 0x0268, written high byte first as 0x02 and 0x68.
        const std::size_t length = payload.size() + 2;
        return jpeg.substr(0, 2) + "\xFF\xE2" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) +
               payload + jpeg.substr(2);
    };
    ProgramFolder folder;
    const auto tagged = folder.pics / "tagged.jpg";
    WriteFileBytes(tagged, withBadProfile(MakeJpeg(20, 10)));
    folder.writeSettings("正序", "1", "1");
    WindowHarness h(folder);
    h.form->ShowWindow();
    const std::string line = PicturePrefix(folder, "tagged.jpg") +
                             "Colour profile not used, picture shown unconverted: lcms2 cannot read it";
    const auto ticks = [&](int n) { h.clock.advance(static_cast<std::uint64_t>(n) * 1000); };

    struct Step {
        const char* what;
        std::optional<std::string> rewrite;  // new contents of tagged.jpg before the ticks
        int linesAfter;
    };
    // The second picture carries the same unusable profile and still adds a line, so reports go by
    // file and not by profile. Taking the profile out adds none, and the last line remains the
    // earlier one.
    const Step steps[] = {
        {"the first tick", std::nullopt, 1},
        {"ticks over the same file", std::nullopt, 1},
        {"rewritten, the same profile in another picture", withBadProfile(MakeJpeg(30, 10)), 2},
        {"ticks over that file", std::nullopt, 2},
        {"without the profile", MakeJpeg(30, 10), 2},
        {"with it again", withBadProfile(MakeJpeg(20, 10)), 3},
    };
    h.clock.advance(SlideShow::kAdvanceIntervalMs);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.rewrite)
            WriteFileBytes(tagged, *step.rewrite);
        ticks(5);
        const std::vector<std::string> lines = PictureLines(h);
        ASSERT_EQ(static_cast<int>(lines.size()), step.linesAfter) << h.failureText.str();
        // Compared as a beginning, so the log may add detail after this text.
        EXPECT_EQ(lines.back().rfind(line, 0), 0u) << lines.back();
        // Holds at every step, which sets this note apart from a failed picture: the line is told
        // and the picture is shown all the same.
        EXPECT_TRUE(h.form->slideView->HasPicture());
    }
}

TEST(FailureReportTest, AMissingPictureFolderIsToldOnceAndAgainOnlyAfterItWasReadable)
{
    ProgramFolder folder;
    const std::string missing = (folder.dir / "gone").string();
    folder.writeSettings("正序", "1", "1", missing.c_str());
    WindowHarness h(folder);
    h.form->ShowWindow();
    const std::string line = "lumivane: picture folder " + missing + "/: No such file or directory";
    h.clock.advance(30000);  // six rescans
    EXPECT_EQ(PictureLines(h), std::vector<std::string>{line});
    EXPECT_TRUE(h.show->Snapshot().playlist.empty());

    // Ten seconds hold two rescans, at 35 and 40 s, which find the folder readable. After the
    // removal the rescans at 45 and 50 s both fail, yet just one more line is expected.
    std::filesystem::create_directory(folder.dir / "gone");
    h.clock.advance(10000);
    std::filesystem::remove(folder.dir / "gone");
    h.clock.advance(10000);
    EXPECT_EQ(PictureLines(h), (std::vector<std::string>{line, line}));
}

TEST(FailureReportTest, MusicThatFailsToOpenOrStopsOnAnErrorIsTold)
{
    ProgramFolder folder;
    folder.addPicture("one.jpg");
    const std::string missing = (folder.dir / "missing.mp3").string();
    const std::string song = (folder.dir / "song.mp3").string();

    folder.writeSettings("正序", "5", "3", nullptr, missing.c_str());
    WindowHarness h(folder);
    h.form->ShowWindow();
    // The clock has not been advanced, so the failed opening is told by the showing of the window
    // itself.
    EXPECT_EQ(h.failureLines(),
        std::vector<std::string>{"lumivane: music " + missing + ": The specified file was not found."});

    folder.writeSettings("正序", "5", "3", nullptr, song.c_str());
    // The song is made known to the scripted media before Escape is handled, since that opens the
    // file named in the rewritten settings.
    h.media.AddMedium(song, 1000);
    h.form->HandleCharacter(27);  // Escape: the re-show opens the new file
    ASSERT_TRUE(h.settleMusic());
    ASSERT_TRUE(h.media.Playing());
    h.media.FailPlay();
    ASSERT_TRUE(h.settleMusic());
    const std::vector<std::string> lines = h.failureLines();
    // Two lines because the one about the missing file is still in the log; the check also guards
    // the access to lines[1].
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "lumivane: music " + song + ": stopped: playback failed");
    EXPECT_TRUE(h.prompts.shown.empty());
}

TEST(FailureReportTest, ASoundOutputThatGoesIsToldOnceAndIsNoStoppedMusic)
{
    ProgramFolder folder;
    folder.addPicture("one.jpg");
    const std::string song = (folder.dir / "song.mp3").string();
    folder.writeSettings("正序", "5", "3", nullptr, song.c_str());
    WindowHarness h(folder);
    h.media.AddMedium(song, 1000);
    h.form->ShowWindow();
    ASSERT_TRUE(h.settleMusic());
    ASSERT_TRUE(h.media.Playing());
    h.media.LoseOutput("Disconnected: Connection terminated");
    ASSERT_TRUE(h.settleMusic());
    // Comparing the whole list also shows that no "stopped:" line accompanies the lost output.
    EXPECT_EQ(h.failureLines(), std::vector<std::string>{
                                    "lumivane: music " + song + ": sound output lost: Disconnected: Connection terminated"});
}

// The policy's table sends each kind of failure to its place; in the failure log each
// becomes the line of its own kind.
TEST(FailureReportTest, EachFailureGoesWhereThePolicySaysWithItsOwnLine)
{
    struct Row {
        Failure failure;
        int errorReports;
        const char* line;  // in the failure log; "" for none
    };
    // In every row the failure goes to one place: either one error report and an empty log, or a
    // log line and no report. PictureFailed and PictureNote share their wording, and
    // HandlerUnexpected has no word for its kind before the path.
    static constexpr std::array kRows{
        Row{Failure::TickError, 1, ""},
        Row{Failure::StartError, 1, ""},
        Row{Failure::MenuActionError, 1, ""},
        Row{Failure::PictureFailed, 0, "lumivane: picture /s: why\n"},
        Row{Failure::PictureNote, 0, "lumivane: picture /s: why\n"},
        Row{Failure::MusicFailed, 0, "lumivane: music /s: why\n"},
        Row{Failure::SoundOutput, 0, "lumivane: music /s: sound output lost: why\n"},
        Row{Failure::FolderUnreadable, 0, "lumivane: picture folder /s: why\n"},
        Row{Failure::HandlerUnexpected, 0, "lumivane: /s: why\n"},
        Row{Failure::SettingsNotSaved, 0, "lumivane: settings file /s: why\n"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(static_cast<int>(row.failure));
        // Prompts, stream and log are new for each row, so the expected text and count are those
        // of a single Tell.
        ScriptedPrompts prompts;
        std::ostringstream out;
        FailureLog log(out);
        const ErrorPolicy errors(prompts, &log);
        errors.Tell(row.failure, "/s", "why");
        EXPECT_EQ(out.str(), row.line);
        EXPECT_EQ(static_cast<int>(prompts.errors().size()), row.errorReports);
    }

    // A malformed setting is told with its value.
    ScriptedPrompts prompts;
    std::ostringstream out;
    FailureLog log(out);
    // The value is the last member and appears after an equals sign directly behind the setting's
    // name, giving "zhou3=8-12".
    ErrorPolicy(prompts, &log).Tell(Failure::SettingMalformed, {SettingName("yingye", "zhou3"), "why", std::nullopt, "8-12"});
    EXPECT_EQ(out.str(), "lumivane: setting [yingye] zhou3=8-12: why\n");
    EXPECT_TRUE(prompts.errors().empty());
}
