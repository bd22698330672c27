// The real playbin device, its audio going to a sink that plays as fast as it can, one pass
// at a time; and its loop, through a sink that keeps time.
#include "Errors.h"
#include "FailureLog.h"
#include "MediaDevice.h"
#include "MusicPlayer.h"
#include "TempDir.h"
#include "ToneFile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace lumivane;
using namespace lumivane::test;

namespace {

constexpr const char* kFastSink = "fakesink sync=false";
constexpr const char* kTimedSink = "fakesink sync=true";
constexpr int kToneMs = 600;

class GstPlayerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path tone = dir / "tone.mp3";
    std::vector<PlayOutcome> notices;

    void SetUp() override { ASSERT_TRUE(MakeToneMp3(tone, 150, kToneMs - 150)); }

    static std::unique_ptr<MediaDevice> makeTimedDevice() { return MakeGstMediaDevice(kTimedSink); }

    std::unique_ptr<MusicPlayer> makePlayer(MediaDevice& device)
    {
        auto player = std::make_unique<MusicPlayer>(&device);
        // A sink that plays as fast as it can would loop as fast as it can: these players
        // play one pass per Play. The loop has tests of its own, through a timed sink.
        player->gaplessLoop = false;
        player->onPlayEnded = [this, p = player.get()] { notices.push_back(p->LastOutcome()); };
        return player;
    }
    // Runs the event loop until count notices have come, or timeoutMs passed.
    bool waitForNotices(std::size_t count, int timeoutMs = 5000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (notices.size() < count && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return notices.size() >= count;
    }
    // Runs the event loop for ms, so that notices that should not come have the chance.
    static void settle(int ms = 300)
    {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
};

// Opens as the program does and waits for the outcome however long the device takes
// (the first open loads GStreamer's plug-ins); the error text, or "" when it opened.
std::string OpenError(MusicPlayer& player)
{
    std::string late = "(no outcome)";
    player.onOpenFailed = [&late](const std::string& reason) { late = reason; };
    try {
        player.Open();
    } catch (const MusicError& e) {
        return e.what();
    }
    const QDeadlineTimer deadline(20000);
    while (player.Opening() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    player.onOpenFailed = nullptr;
    return player.DeviceOpen() ? std::string() : late;
}

TEST_F(GstPlayerTest, BadInputsFailToOpenAndOddNamesPlay)
{
    enum class Make { Nothing, Tone, Folder, Text, FirstBytes, FirstHalf, Pipe, ZeroLink, NoSamples };
    struct Row {
        const char* name;
        Make make;
        const char* error;  // part of the open's error text; nullptr: it plays
    };
    const std::array rows{
        Row{"missing.mp3", Make::Nothing, "Resource not found."},
        Row{"", Make::Nothing, "is a directory."},  // the current directory
        Row{"folder.mp3", Make::Folder, "is a directory."},
        // playbin would wait for a writer for ever, and closing it would wait too.
        Row{"pipe.mp3", Make::Pipe, "Not a regular file"},
        Row{"zero.mp3", Make::ZeroLink, "Not a regular file"},
        Row{"notes.mp3", Make::Text, "Could not determine type of stream."},
        Row{"cut.mp3", Make::FirstBytes, "Could not determine type of stream."},
        Row{"half.mp3", Make::FirstHalf, nullptr},  // plays what there is
        // Headers and not one sample: a loop of it would go round as fast as it can.
        Row{"header only.wav", Make::NoSamples, "The file holds no sound"},
        Row{"header only.ogg", Make::NoSamples, "No valid frames decoded before end of stream"},
        Row{"with space.mp3", Make::Tone, nullptr},
        Row{"it's \"quoted\".mp3", Make::Tone, nullptr},
        Row{"#1 track.mp3", Make::Tone, nullptr},
        Row{"100% a%20b.mp3", Make::Tone, nullptr},
        Row{"背景音乐.mp3", Make::Tone, nullptr},
        Row{"no-extension", Make::Tone, nullptr},
    };
    const auto device = MakeGstMediaDevice(kFastSink);
    const auto player = makePlayer(*device);
    const std::string full = ReadFileBytes(tone);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("name: ") + row.name);
        const std::filesystem::path file = dir / row.name;
        switch (row.make) {
        case Make::Nothing: break;
        case Make::Tone: std::filesystem::copy_file(tone, file); break;
        case Make::Folder: std::filesystem::create_directory(file); break;
        case Make::Text: WriteFileBytes(file, "This is not music, just a few words of text.\n"); break;
        case Make::FirstBytes: WriteFileBytes(file, full.substr(0, 300)); break;
        case Make::FirstHalf: WriteFileBytes(file, full.substr(0, full.size() / 2)); break;
        case Make::Pipe: ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); break;
        case Make::ZeroLink: std::filesystem::create_symlink("/dev/zero", file); break;
        case Make::NoSamples: ASSERT_TRUE(MakeEmptyMedium(file)); break;
        }
        player->musicFile = *row.name ? file.string() : std::string();
        notices.clear();
        const std::string error = OpenError(*player);
        if (row.error) {
            EXPECT_NE(error.find(row.error), std::string::npos) << error;
            EXPECT_FALSE(player->DeviceOpen());
            EXPECT_THROW(player->Play(), MusicError);
            continue;
        }
        ASSERT_EQ(error, "");
        player->Play();
        ASSERT_TRUE(waitForNotices(1));
        EXPECT_EQ(notices, std::vector{PlayOutcome::Completed});
    }
}

// A WAV with a header and no samples, as the program plays it (looped in the device, and
// played again at each pass end): its open fails once, as a file that cannot be played,
// and nothing goes round. Opened, it ended as it began, and the loop told thousands of
// pass ends a second while the music read as playing.
TEST_F(GstPlayerTest, AMediumWithNoSoundFailsItsOpenOnceAndNothingLoops)
{
    const std::filesystem::path file = dir / "header only.wav";
    ASSERT_TRUE(MakeEmptyMedium(file));
    const auto device = MakeGstMediaDevice(kTimedSink);
    MusicPlayer player(device.get());
    std::vector<std::string> told;
    player.onOpenFailed = [&told](const std::string& reason) { told.push_back(reason); };
    player.onPlayEnded = [this, &player] {
        notices.push_back(player.LastOutcome());
        if (player.LastOutcome() == PlayOutcome::Completed)
            player.Play();
    };
    player.musicFile = file.string();
    try {
        player.Open();
        player.Play();
    } catch (const MusicError& e) {
        told.push_back(e.what());
    }
    // The failure may come late on a loaded machine; then nothing more comes.
    const QDeadlineTimer deadline(10000);
    while (told.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    settle(1000);
    EXPECT_EQ(notices.size(), 0u) << "plays ended";
    ASSERT_EQ(told.size(), 1u) << "the open's failure is told once";
    EXPECT_EQ(told[0], "The file holds no sound");
    EXPECT_FALSE(player.DeviceOpen());
    EXPECT_EQ(player.Condition().kind, MusicCondition::Kind::Failing);
    EXPECT_EQ(player.Condition().reason, "The file holds no sound");
}

// A pause holds the play (no end comes however long it lasts), and a resume lets it run
// to its end, told once, as a play that never paused.
TEST_F(GstPlayerTest, APausedPlayHoldsUntilResumedThenEnds)
{
    const auto device = makeTimedDevice();
    auto player = makePlayer(*device);
    player->musicFile = tone.string();
    ASSERT_EQ(OpenError(*player), "");
    player->Play();
    settle(150);
    player->Pause();
    settle(3 * kToneMs);
    EXPECT_TRUE(notices.empty()) << "the play ended while paused";
    player->Resume();
    ASSERT_TRUE(waitForNotices(1));
    settle();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], PlayOutcome::Completed);
}

// The names the process's open descriptors lead to.
std::vector<std::string> OpenFileNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error)
            names.push_back(target.string());
    }
    return names;
}

// The medium plays from a copy: no descriptor stays open on the file (which may lie on a
// share that stops answering), and each open plays the file as it is then, not an older
// copy.
TEST_F(GstPlayerTest, EachOpenPlaysTheFileAsItIsAndKeepsNoDescriptorOnIt)
{
    enum class Change { None, LongerTone, ShorterTone, Removed };
    struct Row {
        const char* what;
        Change change;
        int lengthMs;        // about; 0: the open fails
        const char* error;   // part of the failure's text
    };
    const std::array rows{
        Row{"first open", Change::None, kToneMs, nullptr},
        Row{"the same file again", Change::None, kToneMs, nullptr},
        Row{"rewritten longer", Change::LongerTone, 2 * kToneMs, nullptr},
        Row{"rewritten shorter", Change::ShorterTone, kToneMs / 2, nullptr},
        Row{"removed", Change::Removed, 0, "Resource not found."},
    };
    const auto device = MakeGstMediaDevice(kFastSink);
    std::promise<void> ended;
    device->SetEndHandler([&ended](int code, const MediaFailure&) {
        if (code == kNoticeSuccessful)
            ended.set_value();
    });
    const std::filesystem::path canonicalTone = std::filesystem::canonical(tone);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        switch (row.change) {
        case Change::None: break;
        case Change::LongerTone: ASSERT_TRUE(MakeToneMp3(tone, 300, 2 * kToneMs - 300)); break;
        case Change::ShorterTone: ASSERT_TRUE(MakeToneMp3(tone, 100, kToneMs / 2 - 100)); break;
        case Change::Removed: std::filesystem::remove(tone); break;
        }
        const MediaDevice::OpenResult result = device->Open(tone.string());
        if (row.error) {
            EXPECT_FALSE(result.ok);
            EXPECT_NE(result.failure.text.find(row.error), std::string::npos) << result.failure.text;
            continue;
        }
        ASSERT_TRUE(result.ok) << result.failure.text;
        ASSERT_TRUE(device->Play());
        const std::vector<std::string> open = OpenFileNames();
        EXPECT_EQ(std::count(open.begin(), open.end(), canonicalTone.string()), 0);
        // The length is known for sure once the whole medium has passed.
        ASSERT_TRUE(ended.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        ended = {};
        EXPECT_NEAR(device->LengthMs(), row.lengthMs, 60);
        device->Close();
    }

    // A file too large to copy is read where it lies: it fails as it would without the
    // copy (zeros are no music), and no copy of it is held.
    const std::filesystem::path huge = dir / "huge.mp3";
    WriteFileBytes(huge, "");
    std::filesystem::resize_file(huge, kLargestMusicCopyBytes + 1);  // sparse: costs no disk
    const MediaDevice::OpenResult result = device->Open(huge.string());
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.failure.text.find("Could not determine type of stream."), std::string::npos)
        << result.failure.text;
    const std::vector<std::string> open = OpenFileNames();
    EXPECT_EQ(std::count_if(open.begin(), open.end(),
                  [](const std::string& name) { return name.find("memfd:") != std::string::npos; }),
        0);
}

// After a lost output the medium is opened again from the copy of the latest open, without
// the file (here removed since), and only where that copy is of the file asked for: a
// retry must neither wait for the file nor play another one.
TEST_F(GstPlayerTest, OpenKeptOpensTheCopyOfTheLatestOpenOnlyForThatFile)
{
    const std::filesystem::path kept = dir / "kept.mp3";
    const std::filesystem::path other = dir / "other.mp3";
    const std::filesystem::path huge = dir / "huge.mp3";
    std::filesystem::copy_file(tone, other);
    WriteFileBytes(huge, "");
    std::filesystem::resize_file(huge, kLargestMusicCopyBytes + 1);  // sparse: costs no disk
    struct Row {
        const char* what;
        std::vector<std::filesystem::path> opens;  // in turn, each closed again
        std::filesystem::path asked;
        bool opensKept;
    };
    const std::array rows{
        Row{"the file of the latest open", {kept}, kept, true},
        Row{"after an open of another file", {kept, other}, kept, false},
        Row{"another name than the latest open's", {kept}, other, false},
        Row{"after an open that found no file", {kept, dir / "missing.mp3"}, kept, false},
        Row{"a file too large to copy", {kept, huge}, huge, false},
        Row{"nothing opened yet", {}, kept, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::copy_file(tone, kept, std::filesystem::copy_options::overwrite_existing);
        std::promise<void> ended;
        const auto device = MakeGstMediaDevice(kFastSink);
        device->SetEndHandler([&ended](int code, const MediaFailure&) {
            if (code == kNoticeSuccessful)
                ended.set_value();
        });
        for (const std::filesystem::path& file : row.opens) {
            device->Open(file.string());
            device->Close();
        }
        std::filesystem::remove(kept);
        const std::optional<MediaDevice::OpenResult> result = device->OpenKept(row.asked.string());
        ASSERT_EQ(result.has_value(), row.opensKept);
        if (!result)
            continue;
        ASSERT_TRUE(result->ok) << result->failure.text;
        ASSERT_TRUE(device->Play());
        ASSERT_TRUE(ended.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready);
        EXPECT_NEAR(device->LengthMs(), kToneMs, 60);
        device->Close();
    }
}

TEST_F(GstPlayerTest, ARelativeNameCountsFromTheCurrentDirectory)
{
    std::filesystem::create_directory(dir / "sub dir");
    std::filesystem::copy_file(tone, dir / "sub dir" / "tone #2.mp3");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    const auto device = MakeGstMediaDevice(kFastSink);
    const auto player = makePlayer(*device);
    player->musicFile = "sub dir/tone #2.mp3";
    const std::string error = OpenError(*player);
    ASSERT_TRUE(player->WaitUntilIdle(std::chrono::seconds(5)));
    std::filesystem::current_path(before);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(player->DeviceOpen());
}

TEST_F(GstPlayerTest, AtTheEndThePositionEqualsTheLengthAndPlayStartsOver)
{
    // A short medium is rewound through READY, a long one by a seek.
    const std::filesystem::path longTone = dir / "long tone.mp3";
    ASSERT_TRUE(MakeToneMp3(longTone, 150, 5850));
    struct Row {
        std::filesystem::path file;
        int lengthMs;
    };
    const std::array rows{Row{tone, kToneMs}, Row{longTone, 6000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        notices.clear();
        const auto device = MakeGstMediaDevice(kFastSink);
        const auto player = makePlayer(*device);
        player->musicFile = row.file.string();
        ASSERT_EQ(OpenError(*player), "");
        ASSERT_TRUE(player->WaitUntilIdle(std::chrono::seconds(5)));
        EXPECT_EQ(device->PositionMs(), 0);
        // A medium left at its end gives no end again: each pass after the first shows
        // that the play step rewound it.
        for (std::size_t pass = 1; pass <= 3; ++pass) {
            SCOPED_TRACE(pass);
            player->Play();
            ASSERT_TRUE(waitForNotices(pass));
            EXPECT_EQ(notices.back(), PlayOutcome::Completed);
            ASSERT_TRUE(player->WaitUntilIdle(std::chrono::seconds(5)));
            EXPECT_EQ(device->PositionMs(), device->LengthMs());
            EXPECT_NEAR(static_cast<double>(device->LengthMs()), row.lengthMs, 60.0);
        }
    }
}

TEST_F(GstPlayerTest, AnErrorDuringThePlayIsAFailure)
{
    const auto device = MakeGstMediaDevice("identity error-after=5 ! fakesink sync=false");
    const auto player = makePlayer(*device);
    player->musicFile = tone.string();
    ASSERT_EQ(OpenError(*player), "");
    player->Play();
    ASSERT_TRUE(waitForNotices(1));
    settle();
    EXPECT_EQ(notices, std::vector{PlayOutcome::Failed});
}

TEST_F(GstPlayerTest, APlayCutShortByCloseIsAbortedAndNothingFollows)
{
    const auto device = MakeGstMediaDevice("fakesink sync=true");
    const auto player = makePlayer(*device);
    player->musicFile = tone.string();
    ASSERT_EQ(OpenError(*player), "");
    player->Play();
    ASSERT_TRUE(player->WaitUntilIdle(std::chrono::seconds(5)));
    player->Close();
    ASSERT_TRUE(waitForNotices(1));
    settle(kToneMs + 200);
    EXPECT_EQ(notices, std::vector{PlayOutcome::Aborted});
}

TEST_F(GstPlayerTest, NoNoticeReachesADestroyedPlayer)
{
    const auto device = MakeGstMediaDevice(kFastSink);
    int handled = 0;
    {
        MusicPlayer player(device.get());
        player.onPlayEnded = [&handled] { ++handled; };
        player.musicFile = tone.string();
        ASSERT_EQ(OpenError(player), "");
        player.Play();
        // The play ends and its notice is posted while no event loop runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    settle();
    EXPECT_EQ(handled, 0);
}

// A sound server that is not there fails the output, not the file: the device says so,
// and the player waits for the server instead of failing the open.
TEST_F(GstPlayerTest, WithoutASoundServerTheOutputIsLostAndTheOpenWaitsForIt)
{
    constexpr const char* kNoServer = "pulsesink server=unix:/nonexistent/socket";
    WriteFileBytes(dir / "notes.mp3", "This is not music.\n");
    struct Row {
        const char* sink;
        std::string file;
        bool outputLost;
        const char* error;  // part of the failure's text
    };
    const std::array rows{
        Row{kNoServer, tone.string(), true, "Failed to connect"},
        Row{kFastSink, (dir / "missing.mp3").string(), false, "Resource not found."},
        Row{kFastSink, (dir / "notes.mp3").string(), false, "Could not determine type of stream."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto device = MakeGstMediaDevice(row.sink);
        const MediaDevice::OpenResult result = device->Open(row.file);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.failure.outputLost, row.outputLost);
        EXPECT_NE(result.failure.text.find(row.error), std::string::npos) << result.failure.text;
    }
    std::ostringstream lines;
    FailureLog failures(lines);
    const auto device = MakeGstMediaDevice(kNoServer);
    MusicPlayer player(device.get(), &failures);
    bool failed = false;
    player.onOpenFailed = [&failed](const std::string&) { failed = true; };
    player.musicFile = tone.string();
    EXPECT_NO_THROW(player.Open());
    settle(500);
    EXPECT_TRUE(player.Opening());
    EXPECT_FALSE(player.DeviceOpen());
    EXPECT_FALSE(failed);
    EXPECT_EQ(lines.str().rfind("lumivane: music " + tone.string() + ": sound output lost: Failed to connect", 0), 0u)
        << lines.str();
}

// GStreamer's leaks tracer, watching messages: the one the environment started
// (GST_TRACERS), else one made here. Lives as long as the process.
GstTracer* MessageLeaksTracer()
{
    static GstTracer* const tracer = [] {
        gst_init(nullptr, nullptr);
        GstTracer* found = nullptr;
        GList* active = gst_tracing_get_active_tracers();
        for (GList* node = active; node; node = node->next) {
            if (!found && std::strcmp(G_OBJECT_TYPE_NAME(node->data), "GstLeaksTracer") == 0)
                found = GST_TRACER(gst_object_ref(node->data));
        }
        g_list_free_full(active, gst_object_unref);
        if (found)
            return found;
        GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), "leaks");
        if (!feature)
            return static_cast<GstTracer*>(nullptr);
        GstPluginFeature* loaded = gst_plugin_feature_load(feature);
        gst_object_unref(feature);
        if (!loaded)
            return static_cast<GstTracer*>(nullptr);
        const GType type = gst_tracer_factory_get_tracer_type(GST_TRACER_FACTORY(loaded));
        gst_object_unref(loaded);
        // Made, it hooks itself into every later object's creation and destruction.
        return GST_TRACER(gst_object_ref_sink(g_object_new(type, "params", "filters=GstMessage", nullptr)));
    }();
    return tracer;
}

// How many GStreamer messages the tracer saw made, less those it saw freed, since its
// previous checkpoint.
long MessagesMadeLessFreed(GstTracer* tracer)
{
    GstStructure* checkpoint = nullptr;
    g_signal_emit_by_name(tracer, "activity-get-checkpoint", &checkpoint);
    if (!checkpoint)
        return 0;
    const auto count = [checkpoint](const char* field) {
        long messages = 0;
        const GValue* list = gst_structure_get_value(checkpoint, field);
        for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
            const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(list, i));
            const char* type = gst_structure_get_string(entry, "type-name");
            messages += type && std::strcmp(type, "GstMessage") == 0;
        }
        return messages;
    };
    const long net = count("objects-created-list") - count("objects-removed-list");
    gst_structure_free(checkpoint);
    return net;
}

// The music loop for hundreds of passes of a short file, looped in the device as the
// program loops it, and one pass per Play: every message a pass makes (stream starts,
// state changes of the rewind, end of stream...) has been freed by the time the next pass
// ends.
TEST_F(GstPlayerTest, TheLoopKeepsNoMessageOfItsPasses)
{
    GstTracer* const tracer = MessageLeaksTracer();
    ASSERT_NE(tracer, nullptr) << "GStreamer's leaks tracer is not installed";
    const std::filesystem::path shortTone = dir / "short tone.mp3";
    ASSERT_TRUE(MakeToneMp3(shortTone, 100, 100));
    struct Row {
        const char* what;
        const char* sink;
        bool gapless;
        std::filesystem::path file;
        std::size_t passes;
    };
    const std::array rows{
        Row{"looped in the device", kTimedSink, true, shortTone, 100},
        Row{"one pass per play", kFastSink, false, tone, 300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        notices.clear();
        const auto device = MakeGstMediaDevice(row.sink);
        const auto player = makePlayer(*device);
        player->gaplessLoop = row.gapless;
        player->onPlayEnded = [this, p = player.get()] {
            notices.push_back(p->LastOutcome());
            // A pass that ended just before the Close below is told after it.
            if (p->LastOutcome() == PlayOutcome::Completed && p->DeviceOpen())
                p->Play();
        };
        player->musicFile = row.file.string();
        ASSERT_EQ(OpenError(*player), "");
        player->Play();
        constexpr std::size_t kWarmUpPasses = 20;
        ASSERT_TRUE(waitForNotices(kWarmUpPasses, 30000));
        g_signal_emit_by_name(tracer, "activity-start-tracking");
        const std::size_t first = notices.size();
        ASSERT_TRUE(waitForNotices(first + row.passes, 120000));
        const long net = MessagesMadeLessFreed(tracer);
        g_signal_emit_by_name(tracer, "activity-stop-tracking");
        player->Close();
        settle(100);
        // Every pass completed; the one cut short by the Close, if any, was aborted.
        const auto aborted = std::count(notices.begin(), notices.end(), PlayOutcome::Aborted);
        EXPECT_LE(aborted, 1);
        EXPECT_EQ(std::count(notices.begin(), notices.end(), PlayOutcome::Completed),
            static_cast<std::ptrdiff_t>(notices.size()) - aborted);
        // A pass in flight may hold a message or two at the checkpoint; one kept per pass
        // would be hundreds.
        RecordProperty(row.gapless ? "messages_kept_looped" : "messages_kept", static_cast<int>(net));
        EXPECT_LT(net, 10) << "messages kept over " << row.passes << " passes";
    }
}

// The device loops by itself, with nobody answering its reports: each pass end is
// reported once, about when it is heard (a timed sink plays in real time), no end of the
// medium comes between, and after Close nothing more. From 0.2 s up, in each kind of file
// whose parser or demuxer loops it by its own seeks.
TEST_F(GstPlayerTest, ALoopedPlayTellsEachPassEndAsItIsHeardUntilClosed)
{
    struct Row {
        int startMs;
        int restMs;
        const char* type;
    };
    const std::array rows{Row{100, 100, "mp3"}, Row{300, 900, "mp3"}, Row{300, 900, "ogg"}, Row{300, 900, "flac"},
        Row{100, 100, "wav"}};
    const auto device = MakeGstMediaDevice(kTimedSink);
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> passEnds;
    std::vector<int> otherEnds;
    device->SetEndHandler([&](int code, const MediaFailure&) {
        const std::lock_guard lock(mutex);
        if (code == kNoticePassEnded)
            passEnds.push_back(std::chrono::steady_clock::now());
        else
            otherEnds.push_back(code);
    });
    const auto ends = [&] {
        const std::lock_guard lock(mutex);
        return passEnds.size();
    };
    for (const Row& row : rows) {
        const int lengthMs = row.startMs + row.restMs;
        SCOPED_TRACE(std::to_string(lengthMs) + " ms " + row.type);
        const std::filesystem::path file = dir / ("loop " + std::to_string(lengthMs) + "." + row.type);
        ASSERT_TRUE(MakeToneMp3(file, row.startMs, row.restMs));
        {
            const std::lock_guard lock(mutex);
            passEnds.clear();
            otherEnds.clear();
        }
        const MediaDevice::OpenResult result = device->Open(file.string());
        ASSERT_TRUE(result.ok) << result.failure.text;
        ASSERT_TRUE(device->CanLoop());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(device->PlayLooped());
        const QDeadlineTimer deadline(10 * lengthMs + 5000);
        while (ends() < 5 && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(ends(), 5u);
        device->Close();
        const std::size_t afterClose = ends();
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * lengthMs));
        const std::lock_guard lock(mutex);
        EXPECT_EQ(passEnds.size(), afterClose);
        EXPECT_EQ(otherEnds, std::vector<int>{});
        // A pass lasts the file as decoded: mp3 rounds it up to whole frames and adds the
        // encoder's delay; the others hold it exactly.
        std::vector<std::int64_t> between;
        for (std::size_t k = 1; k < passEnds.size(); ++k)
            between.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(passEnds[k] - passEnds[k - 1]).count());
        std::vector<std::int64_t> sorted = between;
        std::sort(sorted.begin(), sorted.end());
        const std::int64_t passMs = sorted[sorted.size() / 2];
        EXPECT_GE(passMs, lengthMs - 10);
        EXPECT_LE(passMs, lengthMs + 80);
        // Pass k ends k lengths after the start (the first one starts within the play's
        // start-up), with no drift from pass to pass.
        for (std::size_t k = 1; k < passEnds.size(); ++k) {
            const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(passEnds[k - 1] - started);
            EXPECT_NEAR(static_cast<double>(sinceStart.count()), static_cast<double>(k * passMs), 150.0) << "pass " << k;
            EXPECT_NEAR(static_cast<double>(between[k - 1]), static_cast<double>(passMs), 40.0) << "pass " << k;
        }
    }
}

// Closing a looped play while its loop seeks back to the beginning leaves nothing
// broken. A medium of 0.05 s through a sink that plays as fast as it can seeks back
// without pause from its first moments (already while the loop's first seek prerolls);
// each cycle opens it, loops it and closes it within a millisecond, a little later each
// time. Each kind of file whose demuxer or parser loops it by its own seeks cycles on
// devices of its own, four at once, so that the threads are often preempted and a close
// often lands in the middle of a seek. A close that tore the pipeline down under a seek
// still on its way through it crashed here now and then, in one run of a few (a
// segmentation fault, or GStreamer's abort "Trying to join task ... from its thread
// would deadlock").
// That the loop goes round, and how, is the test above's.
TEST_F(GstPlayerTest, ALoopClosedAsItSeeksBackLeavesNothingBroken)
{
    constexpr int kCycles = 150;
    constexpr int kDevicesOfEachKind = 4;
    const std::array types{"mp3", "wav", "ogg", "m4a"};
    std::vector<std::filesystem::path> files;
    for (const char* type : types) {
        files.push_back(dir / (std::string("blip.") + type));
        ASSERT_TRUE(MakeToneMp3(files.back(), 25, 25)) << type;
    }
    const auto cycle = [](const std::filesystem::path& file) {
        SCOPED_TRACE(file.filename().string());
        const auto device = MakeGstMediaDevice(kFastSink);
        std::mutex mutex;
        std::vector<int> otherEnds;
        device->SetEndHandler([&](int code, const MediaFailure&) {
            const std::lock_guard lock(mutex);
            if (code != kNoticePassEnded)
                otherEnds.push_back(code);
        });
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            const MediaDevice::OpenResult result = device->Open(file.string());
            ASSERT_TRUE(result.ok) << result.failure.text;
            ASSERT_TRUE(device->PlayLooped());
            std::this_thread::sleep_for(std::chrono::microseconds(20 * (cycle * 7 % 49)));
            device->Close();
        }
        // A loop ends only by its close: no end of the medium, no failure.
        const std::lock_guard lock(mutex);
        EXPECT_EQ(otherEnds, std::vector<int>{});
    };
    std::vector<std::thread> cyclers;
    for (int k = 0; k < kDevicesOfEachKind; ++k) {
        for (const std::filesystem::path& file : files)
            cyclers.emplace_back(cycle, file);
    }
    for (std::thread& cycler : cyclers)
        cycler.join();
}

} // namespace
