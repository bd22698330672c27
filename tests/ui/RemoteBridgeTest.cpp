// The remote control's side of the show, with a client that records what it is given in
// place of the broker: discovery, the state published at each change, commands turned into
// the show's slots, the window's picture, and the settings that turn it on or keep it off.
#include "Paths.h"
#include "RemoteBridge.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <map>
#include <condition_variable>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <time.h>

using namespace lumivane;
using namespace lumivane::test;

namespace {

struct Recorded {
    std::map<std::string, std::string> retained;
    std::optional<RemoteConnection> connection;
    RemoteMessageHandler handler;
    std::map<std::string, int> publications;  // per topic
    int beats = 0;
};

class RecordingClient : public RemoteClient {
public:
    explicit RecordingClient(Recorded& recorded) : recorded_(recorded) {}
    void Publish(const std::string& topic, const std::string& payload, bool retain) override
    {
        EXPECT_TRUE(retain) << topic;
        recorded_.retained[topic] = payload;
        ++recorded_.publications[topic];
    }
    void Beat() override { ++recorded_.beats; }

private:
    Recorded& recorded_;
};

RemoteClientFactory RecordingFactory(Recorded& recorded)
{
    return [&recorded](RemoteConnection connection, RemoteMessageHandler handler) {
        recorded.connection = std::move(connection);
        recorded.handler = std::move(handler);
        return std::make_unique<RecordingClient>(recorded);
    };
}

// The picture folder as a share: every listing waits while it is held, as a share whose
// server went away does; an empty share lists nothing; one that is gone fails to list.
class ShareSource final : public DirectorySource {
public:
    bool list(const std::string&, DirListing& out) override
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !held_; });
        for (const std::string& name : names_)
            out.add(name);
        return readable_;
    }
    bool identify(const std::string&, std::uint64_t&, std::uint64_t&) override { return false; }
    void Set(bool held, std::vector<std::string> names, bool readable = true)
    {
        {
            const std::lock_guard lock(mutex_);
            held_ = held;
            names_ = std::move(names);
            readable_ = readable;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    bool readable_ = true;
    std::vector<std::string> names_{"a.jpg", "b.jpg", "c.jpg"};
};

constexpr const char* kSection = "[yuancheng]\r\nfuwuqi=mqtt://127.0.0.1:1883\r\nmingcheng=chuangkou\r\n";

class RemoteBridgeTest : public ::testing::Test {
protected:
    ProgramFolder folder;
    Recorded recorded;
    // The kernel's files as a machine that offers none of them (fixtures fill them in).
    HealthRoots roots{(folder.dir / "sys").string(), (folder.dir / "proc").string(), {}};

    void SetUp() override
    {
        folder.addPicture("a.jpg", 640, 480);
        folder.addPicture("b.jpg", 300, 600);
        folder.addPicture("c.jpg", 800, 200);
        WriteSettingsWith(kSection);
    }

    void WriteSettingsWith(const std::string& section, const std::string& music = "", const std::string& order = "正序") const
    {
        folder.writeIni("[canshu]\r\nbiaozhi=" + order + "\r\ndaojs=1000\r\nqiehuan=1000\r\npicpath=" + folder.pics.string() +
            "\r\nmusicpath=" + music + "\r\n" + section);
    }

    std::unique_ptr<RemoteBridge> Start(WindowHarness& h)
    {
        auto bridge = StartRemoteControl(*h.show, SettingsFilePath(folder.exe.string()), "shop-pc", &h.failures,
            RecordingFactory(recorded), h.clock, roots);
        if (bridge && !h.show->Folder().empty()) {
            EXPECT_TRUE(FreeSpaceCame());
        }
        return bridge;
    }

    // The picture folder's free space, read on a thread of its own, handed back through the
    // application object: only what was posted to it is delivered here.
    bool FreeSpaceCame()
    {
        const auto came = [&] {
            return std::any_of(recorded.retained.begin(), recorded.retained.end(),
                [](const auto& published) { return published.first.ends_with("/free_space"); });
        };
        for (QElapsedTimer waited; !waited.isValid() || waited.elapsed() < 5000;) {
            if (!waited.isValid())
                waited.start();
            QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            if (came())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string State(const std::string& entity) { return recorded.retained["lumivane/chuangkou/" + entity]; }

    // A message as the network thread hands it over, then the GUI thread's turns: the
    // message's, and the next, which shows the picture of a step.
    void Receive(const std::string& topic, const std::string& payload)
    {
        std::thread network([&] { recorded.handler(topic, payload); });
        network.join();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }
};

} // namespace

TEST_F(RemoteBridgeTest, PublishesValidDiscoveryForOneDeviceWithStableIds)
{
    WindowHarness h(folder);
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(recorded.connection);
    EXPECT_EQ(recorded.connection->clientId, "lumivane_chuangkou");
    EXPECT_EQ(recorded.connection->availabilityTopic, "lumivane/chuangkou/availability");
    EXPECT_FALSE(recorded.connection->password);

    // The fields Home Assistant's MQTT integration requires of each platform.
    const std::map<std::string, std::vector<const char*>> kRequired = {
        {"button", {"command_topic"}},
        {"switch", {"command_topic", "state_topic"}},
        {"number", {"command_topic"}},
        {"sensor", {"state_topic"}},
        {"binary_sensor", {"state_topic"}},
        {"image", {"image_topic", "content_type"}},
    };
    std::set<std::string> uniqueIds;
    int configs = 0;
    for (const auto& [topic, payload] : recorded.retained) {
        if (!topic.starts_with("homeassistant/"))
            continue;
        ++configs;
        const std::string component = topic.substr(14, topic.find('/', 14) - 14);
        ASSERT_TRUE(kRequired.count(component)) << topic;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << payload;
        const QJsonObject config = document.object();
        for (const char* field : kRequired.at(component))
            EXPECT_TRUE(config.value(field).isString()) << topic << " " << field;
        EXPECT_TRUE(uniqueIds.insert(config.value("unique_id").toString().toStdString()).second) << topic;
        EXPECT_EQ(config.value("availability_topic").toString(), "lumivane/chuangkou/availability");
        const QJsonObject device = config.value("device").toObject();
        EXPECT_EQ(device.value("identifiers").toArray().first().toString(), "lumivane_chuangkou");
        EXPECT_EQ(device.value("name").toString(), "chuangkou");
        EXPECT_FALSE(device.value("sw_version").toString().isEmpty());
        // State and command topics are this display's own.
        for (const char* field : {"command_topic", "state_topic", "image_topic"}) {
            if (config.contains(field)) {
                EXPECT_TRUE(config.value(field).toString().startsWith("lumivane/chuangkou/")) << topic;
            }
        }
    }
    // The show's fifteen, the time it runs since and its version.
    EXPECT_EQ(configs, 17);
}

TEST_F(RemoteBridgeTest, CommandsCallTheShowAndStateFollows)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    EXPECT_EQ(State("state"), "showing");
    EXPECT_EQ(State("display"), "ON");
    EXPECT_EQ(State("pause"), "OFF");

    Receive("lumivane/chuangkou/next/set", "PRESS");
    const std::int32_t start = h.show->Snapshot().cursor;
    ASSERT_EQ(start, 0);
    Receive("lumivane/chuangkou/next/set", "PRESS");
    EXPECT_EQ(h.show->Snapshot().cursor, start + 1);
    EXPECT_EQ(State("picture"), h.show->Snapshot().playlist[static_cast<std::size_t>(start + 1)]);
    EXPECT_EQ(State("position"), std::to_string(start + 2) + " of 3");
    EXPECT_FALSE(State("shown_at").empty());
    Receive("lumivane/chuangkou/previous/set", "PRESS");
    EXPECT_EQ(h.show->Snapshot().cursor, start);

    Receive("lumivane/chuangkou/pause/set", "ON");
    EXPECT_TRUE(h.show->IsPaused());
    EXPECT_EQ(State("pause"), "ON");
    EXPECT_EQ(State("state"), "paused");
    // Paused, steps still move the show.
    Receive("lumivane/chuangkou/next/set", "PRESS");
    EXPECT_EQ(h.show->Snapshot().cursor, start + 1);
    Receive("lumivane/chuangkou/pause/set", "OFF");
    EXPECT_FALSE(h.show->IsPaused());

    // Off: the way of closing time, the display let sleep.
    Receive("lumivane/chuangkou/display/set", "OFF");
    EXPECT_FALSE(h.show->IsOpen());
    EXPECT_FALSE(h.form->slideView->isVisible());
    EXPECT_EQ(State("display"), "OFF");
    EXPECT_EQ(State("state"), "dark from afar");
    // Closed, steps do nothing.
    Receive("lumivane/chuangkou/next/set", "PRESS");
    EXPECT_EQ(h.show->Snapshot().cursor, start + 1);
    Receive("lumivane/chuangkou/display/set", "ON");
    EXPECT_TRUE(h.show->IsOpen());
    EXPECT_TRUE(h.form->slideView->isVisible());
    EXPECT_EQ(State("state"), "showing");

    // A restart shows its first picture at once, not at the next tick.
    Receive("lumivane/chuangkou/restart/set", "PRESS");
    EXPECT_EQ(h.show->Snapshot().cursor, 0);
    EXPECT_EQ(State("position"), "1 of 3");
    EXPECT_TRUE(h.failureLines().empty());
}

// "Go to picture N" counts as the position sensor does: from 1 along the playlist, in
// either order (biaozhi says only which way the show moves on); the next tick goes on from
// there in the order.
TEST_F(RemoteBridgeTest, GoToShowsThePictureAtThePositionToldInEitherOrder)
{
    struct Row {
        const char* order;  // as opt.ini holds it, in GBK
        const char* positionAfterTick;
    };
    const std::array kRows = {Row{"\xD5\xFD\xD0\xF2", "3 of 3"}, Row{"\xC4\xE6\xD0\xF2", "1 of 3"}};  // 正序, 逆序
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.positionAfterTick);
        recorded = {};
        WriteSettingsWith(kSection, "", row.order);
        WindowHarness h(folder);
        h.form->ShowWindow();
        const auto bridge = Start(h);
        std::vector<std::string> shown;
        QObject::connect(h.show.get(), &SlideShow::slideChanged, [&](const Slide& slide) { shown.push_back(slide.path); });
        Receive("lumivane/chuangkou/goto/set", "2");
        EXPECT_EQ(shown, std::vector<std::string>{(folder.pics / "b.jpg").string()});
        EXPECT_TRUE(h.form->slideView->HasPicture());
        EXPECT_EQ(State("picture"), "b.jpg");
        EXPECT_EQ(State("position"), "2 of 3");
        EXPECT_EQ(h.show->Snapshot().cursor, 1);
        h.clock.advance(3000);  // the first tick
        EXPECT_EQ(State("position"), row.positionAfterTick);
        EXPECT_TRUE(h.failureLines().empty());
    }
}

// A number the show has no picture for is one line and nothing else; a payload that is no
// picture's number is not understood, as any other.
TEST_F(RemoteBridgeTest, GoingToAPictureTheShowHasNotIsOneLineAndNothingElse)
{
    struct Row {
        const char* payload;
        const char* told;
    };
    const std::array kRows = {
        Row{"4", "go to picture 4: no such picture (the show has 3)"},
        Row{"2147483647", "go to picture 2147483647: no such picture (the show has 3)"},
        Row{"0", "not understood on lumivane/chuangkou/goto/set: 0"},
        Row{"-1", "not understood on lumivane/chuangkou/goto/set: -1"},
        Row{"abc", "not understood on lumivane/chuangkou/goto/set: abc"},
        Row{"2.5", "not understood on lumivane/chuangkou/goto/set: 2.5"},
        Row{"", "not understood on lumivane/chuangkou/goto/set: "},
        Row{"99999999999999999999", "not understood on lumivane/chuangkou/goto/set: 99999999999999999999"},
    };
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    Receive("lumivane/chuangkou/next/set", "PRESS");
    ASSERT_EQ(h.show->Snapshot().cursor, 0);
    int pictures = 0;
    QObject::connect(h.show.get(), &SlideShow::slideChanged, [&] { ++pictures; });
    const auto before = recorded.retained;
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string("payload \"") + row.payload + "\"");
        const auto lines = h.failures.LinesWritten();
        Receive("lumivane/chuangkou/goto/set", row.payload);
        EXPECT_EQ(h.failures.LinesWritten(), lines + 1);
        ASSERT_FALSE(h.failureLines().empty());
        EXPECT_NE(h.failureLines().back().find(row.told), std::string::npos) << h.failureLines().back();
        bridge->EndNotUnderstoodQuiet();
        EXPECT_EQ(h.show->Snapshot().cursor, 0);
        EXPECT_EQ(pictures, 0);
    }
    EXPECT_EQ(recorded.retained, before);
}

TEST_F(RemoteBridgeTest, APayloadNotUnderstoodIsOneLineAndNothingElse)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    const std::int32_t cursor = h.show->Snapshot().cursor;
    const auto before = recorded.retained;
    const std::array<std::pair<const char*, const char*>, 4> kMessages = {{
        {"lumivane/chuangkou/next/set", "/bin/sh -c reboot"},
        {"lumivane/chuangkou/display/set", "maybe"},
        {"lumivane/chuangkou/pause/set", ""},
        {"lumivane/other/next/set", "PRESS"},
    }};
    for (const auto& [topic, payload] : kMessages) {
        const auto lines = h.failures.LinesWritten();
        Receive(topic, payload);
        EXPECT_EQ(h.failures.LinesWritten(), lines + 1) << topic;
        // A minute without another: the next is told at once again.
        bridge->EndNotUnderstoodQuiet();
        EXPECT_EQ(h.failures.LinesWritten(), lines + 1) << topic;
        EXPECT_EQ(h.show->Snapshot().cursor, cursor);
        EXPECT_TRUE(h.show->IsOpen());
        EXPECT_FALSE(h.show->IsPaused());
    }
    EXPECT_EQ(recorded.retained, before);
}

TEST_F(RemoteBridgeTest, PublishesASmallJpegOfWhatTheWindowShows)
{
    WindowHarness h(folder);
    h.form->resize(1280, 720);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    bridge->SetWindow(h.form.get());
    bridge->PublishImage();
    const std::string jpeg = State("image");
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(jpeg), "JPG"));
    EXPECT_LE(std::max(image.width(), image.height()), RemoteBridge::kImageLongSide);
    EXPECT_EQ(std::max(image.width(), image.height()),
        std::min(RemoteBridge::kImageLongSide, std::max(h.form->width(), h.form->height())));

    // Dark: the picture follows within the delay, or at the end of the wait after the last.
    Receive("lumivane/chuangkou/display/set", "OFF");
    QElapsedTimer waited;
    waited.start();
    while (State("image") == jpeg && waited.elapsed() < 2000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        h.clock.advance(1000);
    }
    ASSERT_NE(State("image"), jpeg);
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(State("image")), "JPG"));
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_LT(centre.red() + centre.green() + centre.blue(), 60);
}

TEST_F(RemoteBridgeTest, AClipOnShowIsNamedAndItsFrameIsTheImage)
{
    WriteFileBytes(folder.pics / "b2.mp4", "not read by the test's player");
    WriteSettingsWith(std::string(kSection) + "[neirong]\r\nleixing=jpg,mp4\r\n");
    WindowHarness h(folder);
    h.form->resize(1280, 720);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    bridge->SetWindow(h.form.get());
    h.show->Do(Command{CommandKind::GoTo, 3});
    ASSERT_EQ(h.clips.playing, (folder.pics / "b2.mp4").string());
    EXPECT_EQ(State("picture"), "b2.mp4");
    EXPECT_EQ(State("position"), "3 of 4");
    h.clips.HandFrame(QSize(320, 180), QSize(320, 180), QColor(0, 200, 0));
    bridge->PublishImage();
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(State("image")), "JPG"));
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    EXPECT_LT(std::abs(centre.green() - 200) + centre.red() + centre.blue(), 40) << centre.name().toStdString();
}

TEST_F(RemoteBridgeTest, SettingsTurnItOnOrKeepItOffWithOneLine)
{
    TempDir secrets;
    const std::filesystem::path password = secrets / "mqtt.pw";
    WriteFileBytes(password, "pa55word\n");
    struct Row {
        std::string section;
        mode_t mode;
        bool runs;
        const char* told;  // a piece of the one line told; none: no line
    };
    const std::string withPassword = "yonghu=shop\r\nmimawenjian=" + password.string() + "\r\n";
    const std::array kRows = {
        Row{"", 0600, false, nullptr},
        Row{"[yuancheng]\r\nfuwuqi=tcp://x\r\n", 0600, false, "[yuancheng] fuwuqi=tcp://x"},
        Row{std::string(kSection) + withPassword, 0600, true, nullptr},
        Row{std::string(kSection) + withPassword, 0640, false, "readable or writable by others"},
        Row{"[yuancheng]\r\nfuwuqi=mqtt://broker.example\r\n" + withPassword, 0600, true, "password goes in clear"},
        Row{"[yuancheng]\r\nfuwuqi=mqtts://broker.example\r\n" + withPassword, 0600, true, nullptr},
    };
    for (const Row& row : kRows) {
        ASSERT_EQ(::chmod(password.c_str(), row.mode), 0);
        WriteSettingsWith(row.section);
        recorded = {};
        WindowHarness h(folder);
        const auto bridge = Start(h);
        EXPECT_EQ(bridge != nullptr, row.runs) << row.section;
        const std::vector<std::string> lines = h.failureLines();
        const std::string text = h.failureText.str();
        EXPECT_EQ(text.find("pa55word"), std::string::npos);
        if (row.told) {
            EXPECT_EQ(lines.size(), 1u) << row.section << text;
            EXPECT_NE(text.find(row.told), std::string::npos) << text;
        } else {
            EXPECT_TRUE(lines.empty()) << row.section << text;
        }
        if (row.runs && !row.section.empty() && row.section.find("mimawenjian") != std::string::npos) {
            ASSERT_TRUE(recorded.connection);
            EXPECT_EQ(recorded.connection->password, "pa55word");
        }
    }
}

TEST_F(RemoteBridgeTest, TellsTheScreenAndTheFailuresOfTheLastHour)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    bridge->SetWindow(h.form.get());
    h.form->resize(800, 600);
    EXPECT_TRUE(State("screen").starts_with("screen ")) << State("screen");

    EXPECT_EQ(State("failures"), "0");
    h.failures.Tell(FailureKind::Picture, {"/pics/x.jpg", "broken"});
    h.failures.Tell(FailureKind::Folder, {"/pics", "gone"});
    // A note is no failure.
    h.failures.Note("remote control: connected");
    bridge->CountFailures();
    EXPECT_EQ(State("failures"), "2");
    // An hour of counts later the two have left the window.
    for (int minute = 0; minute < 60; ++minute)
        bridge->CountFailures();
    EXPECT_EQ(State("failures"), "0");
}

TEST_F(RemoteBridgeTest, TellsTheMusic)
{
    const std::string playing = (folder.dir / "a.mp3").string();
    const std::string missing = (folder.dir / "b.mp3").string();
    struct Row {
        std::string file;
        std::string expected;
    };
    const std::array kRows = {
        Row{"", "off"},
        Row{playing, "playing"},
        Row{missing, "failing: The specified file was not found."},
    };
    for (const Row& row : kRows) {
        WriteSettingsWith(kSection, row.file);
        recorded = {};
        WindowHarness h(folder);
        h.media.AddMedium(playing, 60'000);
        h.form->ShowWindow();
        ASSERT_TRUE(h.settleMusic());
        const auto bridge = Start(h);
        EXPECT_EQ(State("music"), row.expected) << row.file;
        // Dark from afar, the music is off.
        Receive("lumivane/chuangkou/display/set", "OFF");
        ASSERT_TRUE(h.settleMusic());
        EXPECT_EQ(State("music"), "off") << row.file;
    }
}

// The music is told as it changes, with nothing else happening in the show: no step, no
// count of the failures.
TEST_F(RemoteBridgeTest, TellsTheMusicAtEachChangeOfThePlayer)
{
    const std::string file = (folder.dir / "a.mp3").string();
    WriteSettingsWith(kSection, file);
    WindowHarness h(folder);
    h.media.AddMedium(file, 60'000);
    h.form->ShowWindow();
    ASSERT_TRUE(h.settleMusic());
    const auto bridge = Start(h);
    ASSERT_EQ(State("music"), "playing");

    // Waits for the music sensor to read differently from before, handling events.
    const auto changedFrom = [&](const std::string& before) {
        QElapsedTimer waited;
        waited.start();
        while ((State("music") == before || State("music") == "opening") && waited.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            h.show->Music().WaitUntilIdle(std::chrono::milliseconds(20));
        }
        return State("music");
    };

    // The sound server goes: the player tries again each second and the file is not
    // playing, so it does not read "playing".
    h.media.LoseOutput("pa_stream_writable_size() failed: Connection terminated");
    EXPECT_EQ(changedFrom("playing"),
        "failing: sound output lost, trying again: pa_stream_writable_size() failed: Connection terminated");
    // Back: playing again, told when the player has it.
    h.media.outputAvailable = true;
    EXPECT_EQ(changedFrom(State("music")), "playing");
    ASSERT_TRUE(h.settleMusic());
    EXPECT_TRUE(h.media.Playing());

    // The medium fails during the play: failing with the device's reason.
    ASSERT_TRUE(h.settleMusic());
    h.media.FailPlay();
    const std::string failed = changedFrom("playing");
    EXPECT_EQ(failed, "failing: playback failed");

    // The hours close the show and open it again: off, then playing from the new open.
    h.show->Close();
    EXPECT_EQ(changedFrom(failed), "off");
    h.show->Open();
    EXPECT_EQ(changedFrom("off"), "playing");
}

// Failing is a folder that does not answer, told from the second rescan tick that finds
// the first one's scan still in flight, or one that cannot be listed (gone); a folder that
// answers with nothing (emptied) is no pictures; each turns back when the folder answers
// with pictures.
TEST_F(RemoteBridgeTest, TellsAFolderThatFailsAsFailingAndAnEmptyOneAsNoPictures)
{
    struct Row {
        const char* what;
        bool held;
        bool readable;
        std::vector<std::string> names;
        const char* expected;
    };
    const std::array kRows = {
        Row{"the share hangs", true, true, {"a.jpg", "b.jpg", "c.jpg"}, "failing"},
        Row{"the folder is gone", false, false, {}, "failing"},
        Row{"the folder was emptied", false, true, {}, "no pictures"},
    };
    for (const Row& row : kRows) {
        recorded = {};
        const auto share = std::make_shared<ShareSource>();
        WindowHarness h(folder, nullptr, share);
        h.form->ShowWindow();
        const auto bridge = Start(h);
        ASSERT_EQ(State("state"), "showing") << row.what;

        share->Set(row.held, row.names, row.readable);
        // A restart on what the folder lists (daojs=1000 s is far off: restart by hand).
        for (int tick = 0; tick < 2; ++tick)
            h.clock.advance(SlideShow::kRescanIntervalMs);
        if (!row.held)
            h.show->Restart();
        EXPECT_EQ(State("state"), row.expected) << row.what;

        // The folder answers again with its pictures: showing once the scan has ended.
        share->Set(false, {"a.jpg", "b.jpg", "c.jpg"});
        QElapsedTimer waited;
        waited.start();
        while (h.show->FolderFailing() && row.held && waited.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        h.clock.advance(SlideShow::kRescanIntervalMs);
        h.show->Restart();
        EXPECT_EQ(State("state"), "showing") << row.what;
    }
}

// On the real file system: the picture folder removed is failing, not "no pictures", and
// told once on standard error; put back, the show answers again.
TEST_F(RemoteBridgeTest, APictureFolderRemovedFromTheDiskIsFailing)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_EQ(State("state"), "showing");
    const std::filesystem::path away = folder.dir / "pics-away";
    std::filesystem::rename(folder.pics, away);
    h.clock.advance(SlideShow::kRescanIntervalMs);
    EXPECT_EQ(State("state"), "failing");
    h.show->Restart();
    EXPECT_EQ(State("state"), "failing");
    const std::vector<std::string> lines = h.failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(folder.pics.string()), std::string::npos) << lines[0];

    std::filesystem::rename(away, folder.pics);
    h.clock.advance(SlideShow::kRescanIntervalMs);
    h.show->Restart();
    EXPECT_EQ(State("state"), "showing");
}

// A flood of payloads not understood (a script gone wrong) is one line, then one a minute
// with the count held back meanwhile; after a quiet minute the next is told at once.
TEST_F(RemoteBridgeTest, PayloadsNotUnderstoodInAFloodAreOneLineAMinuteWithACount)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    const auto flood = [&](int count, const std::string& payload) {
        std::thread network([&] {
            for (int i = 0; i < count; ++i)
                recorded.handler("lumivane/chuangkou/next/set", payload + std::to_string(i));
        });
        network.join();
        QCoreApplication::sendPostedEvents();
    };
    flood(5000, "garbage ");
    std::vector<std::string> lines = h.failureLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("not understood on lumivane/chuangkou/next/set: garbage 0"), std::string::npos) << lines[0];

    // The minute ends: the rest as one line, with the last of them.
    bridge->EndNotUnderstoodQuiet();
    lines = h.failureLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("4999 more not understood in the last minute"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("garbage 4999"), std::string::npos) << lines[1];

    // The flood goes on: its minute is counted too.
    flood(10, "more ");
    EXPECT_EQ(h.failureLines().size(), 2u);
    bridge->EndNotUnderstoodQuiet();
    lines = h.failureLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("10 more not understood"), std::string::npos) << lines[2];

    // A minute with none, then one: told at once, in full.
    bridge->EndNotUnderstoodQuiet();
    EXPECT_EQ(h.failureLines().size(), 3u);
    flood(1, "late ");
    lines = h.failureLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("not understood on lumivane/chuangkou/next/set: late 0"), std::string::npos) << lines[3];
    EXPECT_TRUE(h.show->IsOpen());
    EXPECT_FALSE(h.show->IsPaused());
}

// Commands from afar in a burst, all queued before the GUI thread's turn, as the network
// thread hands them over: the steps move the show at once but load only the picture they
// lead to, so a command after them is in force before any picture is loaded; their order
// with the other commands holds.
TEST_F(RemoteBridgeTest, ABurstOfStepsLoadsOnePictureAndHoldsNoLaterCommandUp)
{
    struct Message {
        const char* entity;
        const char* payload;
        int times;
    };
    struct Row {
        const char* what;
        std::vector<Message> burst;
        std::int32_t cursor;  // where the burst leads, in the show's order
        int pictures;         // loaded for the whole burst
        int picturesBeforePause;  // loaded before the pause is in force; -1: no pause
    };
    // Three pictures and the cursor before the first: n steps forward lead to (n - 1) % 3.
    const std::array kRows = {
        Row{"300 next, then pause", {{"next", "PRESS", 300}, {"pause", "ON", 1}}, 2, 1, 0},
        Row{"300 next, 100 previous, then pause", {{"next", "PRESS", 300}, {"previous", "PRESS", 100}, {"pause", "ON", 1}},
            1, 1, 0},
        // The restart shows its first picture at once; the steps before it are never shown.
        Row{"5 next, restart, 2 next", {{"next", "PRESS", 5}, {"restart", "PRESS", 1}, {"next", "PRESS", 2}}, 2, 2, -1},
        // Dark from afar, the steps after it do nothing; the one before it is shown.
        Row{"4 next, display off, 3 next", {{"next", "PRESS", 4}, {"display", "OFF", 1}, {"next", "PRESS", 3}}, 0, 1, -1},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        recorded = {};
        WindowHarness h(folder);
        h.form->ShowWindow();
        const auto bridge = Start(h);
        ASSERT_EQ(h.show->Snapshot().cursor, SlideShow::kBeforeStart);
        int pictures = 0;
        int picturesBeforePause = -1;
        QObject::connect(h.show.get(), &SlideShow::slideChanged, [&] { ++pictures; });
        QObject::connect(h.show.get(), &SlideShow::pausedChanged, [&] { picturesBeforePause = pictures; });

        std::thread network([&] {
            for (const Message& message : row.burst)
                for (int i = 0; i < message.times; ++i)
                    recorded.handler("lumivane/chuangkou/" + std::string(message.entity) + "/set", message.payload);
        });
        network.join();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(h.show->Snapshot().cursor, row.cursor);
        EXPECT_EQ(picturesBeforePause, row.picturesBeforePause);
        if (row.picturesBeforePause >= 0) {
            EXPECT_EQ(State("pause"), "ON");
        }
        // The next turn shows where the steps lead.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(pictures, row.pictures);
        EXPECT_EQ(State("position"), std::to_string(row.cursor + 1) + " of 3");
        EXPECT_EQ(State("picture"), h.show->Snapshot().playlist[static_cast<std::size_t>(row.cursor)]);
        const ShowSnapshot shown = h.show->Snapshot();
        EXPECT_EQ(shown.folder + "/" + shown.playlist[static_cast<std::size_t>(row.cursor)],
            (folder.pics / State("picture")).string());
        EXPECT_TRUE(h.form->slideView->HasPicture());
        EXPECT_TRUE(h.failureLines().empty());
    }
}

// The picture sensor is UTF-8 whatever bytes the file's name holds: a name that is no
// UTF-8 is read as GBK, as names copied from a Windows machine are.
TEST_F(RemoteBridgeTest, ThePictureIsToldInUtf8)
{
    struct Row {
        const char* what;
        const char* name;  // the bytes on disk
        const char* told;
    };
    const std::array kRows = {
        Row{"ASCII", "d.jpg", "d.jpg"},
        Row{"UTF-8", "橱窗.jpg", "橱窗.jpg"},
        Row{"GBK", "\xB4\xB0\xBF\xDA.jpg", "窗口.jpg"},
        Row{"neither", "\xFF.jpg", "\xEF\xBF\xBD.jpg"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        folder.addPicture(row.name);
        ASSERT_TRUE(std::filesystem::exists(folder.pics / row.name));
        recorded = {};
        WindowHarness h(folder);
        h.form->ShowWindow();
        const auto bridge = Start(h);
        const TextList playlist = h.show->Snapshot().playlist;
        const auto entry = std::find(playlist.begin(), playlist.end(), row.name);
        ASSERT_NE(entry, playlist.end());
        Receive("lumivane/chuangkou/goto/set", std::to_string(entry - playlist.begin() + 1));
        EXPECT_EQ(State("picture"), row.told);
        std::filesystem::remove(folder.pics / row.name);
    }
}

// Why the show is dark, across the boundaries of the opening hours (closed from 12:00 to
// 12:05): the display switched from afar holds until the hours' next boundary, where the
// hours decide.
TEST_F(RemoteBridgeTest, DarkFromAfarHoldsUntilTheHoursNextBoundary)
{
    std::optional<ScopedEnv> zone(std::in_place, "TZ", "UTC");
    tzset();
    struct Step {
        std::uint64_t atMs;   // after the start
        const char* display;  // sent then; none: nothing
        const char* state;
        const char* displaySwitch;
    };
    struct Row {
        const char* what;
        std::chrono::system_clock::time_point start;
        std::vector<Step> steps;
    };
    const std::array kRows = {
        Row{"off while open, then closing time", Monday(11, 55), {
            {0, "OFF", "dark from afar", "OFF"},
            {299'999, nullptr, "dark from afar", "OFF"},
            {300'000, nullptr, "closed by the hours", "OFF"},
            {599'999, nullptr, "closed by the hours", "OFF"},
            {600'000, nullptr, "showing", "ON"},
        }},
        Row{"on while closed holds past the hours' minute checks", Monday(12, 0, 10), {
            {0, nullptr, "closed by the hours", "OFF"},
            {0, "ON", "showing", "ON"},
            {289'999, nullptr, "showing", "ON"},
            {290'000, nullptr, "showing", "ON"},
        }},
        Row{"off while closed by the hours changes nothing", Monday(12, 0, 10), {
            {0, "OFF", "closed by the hours", "OFF"},
            {290'000, nullptr, "showing", "ON"},
        }},
        Row{"on, then off, while closed: the opening opens", Monday(12, 0, 10), {
            {0, "ON", "showing", "ON"},
            {1'000, "OFF", "dark from afar", "OFF"},
            {289'999, nullptr, "dark from afar", "OFF"},
            {290'000, nullptr, "showing", "ON"},
        }},
    };
    WriteSettingsWith(std::string(kSection) + "[yingye]\r\nmeitian=08:00-12:00,12:05-20:00\r\n");
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        recorded = {};
        WindowHarness h(folder, nullptr, nullptr, row.start);
        h.form->ShowWindow();
        const auto bridge = Start(h);
        for (const Step& step : row.steps) {
            SCOPED_TRACE(step.atMs);
            h.clock.advance(step.atMs - h.clock.now());
            if (step.display)
                Receive("lumivane/chuangkou/display/set", step.display);
            EXPECT_EQ(State("state"), step.state);
            EXPECT_EQ(State("display"), step.displaySwitch);
        }
    }
    zone.reset();
    tzset();
}

TEST_F(RemoteBridgeTest, TellsTheProgrammeInForceAtEachChange)
{
    std::optional<ScopedEnv> zone(std::in_place, "TZ", "UTC");
    tzset();
    // The key in GBK, as opt.ini holds it; its name goes out in UTF-8.
    WriteSettingsWith(std::string(kSection) + "[jiemu]\r\n\xD4\xE7\xB2\xCD=meitian 12:00-12:01 | " + folder.pics.string() + "\r\n");
    {
        WindowHarness h(folder, nullptr, nullptr, Monday(11, 59, 30));
        h.form->ShowWindow();
        const auto bridge = Start(h);
        EXPECT_EQ(State("programme"), "canshu");
        h.clock.advance(29'999);
        EXPECT_EQ(State("programme"), "canshu");
        h.clock.advance(1);
        EXPECT_EQ(State("programme"), "早餐");
        h.clock.advance(60'000);
        EXPECT_EQ(State("programme"), "canshu");
    }
    zone.reset();
    tzset();
}

namespace {

// Runs the GUI thread's real timers for ms (the gathering of changes into one picture).
void Settle(int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QSize SizeOf(const std::string& jpeg)
{
    QImage image;
    return image.loadFromData(QByteArray::fromStdString(jpeg), "JPG") ? image.size() : QSize();
}

} // namespace

// The window's picture at most once every tupian seconds, on the manual clock: the first
// change goes out at once; the changes during the wait make one picture when it ends, of
// the window as it is then (its size tells which); a wait without a change ends with
// nothing.
TEST_F(RemoteBridgeTest, TheWindowsPictureGoesOutAtMostOnceAWaitAndTheLatestWhenItEnds)
{
    WriteSettingsWith(std::string(kSection) + "tupian=10\r\n");
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    // Paused: the show's own steps (on the manual clock too) change nothing meanwhile.
    Receive("lumivane/chuangkou/pause/set", "ON");
    Settle(50);
    h.form->resize(640, 360);
    const std::string image = "lumivane/chuangkou/image";
    bridge->SetWindow(h.form.get());
    Settle(3 * RemoteBridge::kImageDelayMs);
    ASSERT_EQ(recorded.publications[image], 1);
    EXPECT_EQ(SizeOf(recorded.retained[image]), QSize(480, 270));

    h.clock.advance(5000);
    Receive("lumivane/chuangkou/next/set", "PRESS");
    Settle(3 * RemoteBridge::kImageDelayMs);
    h.form->resize(400, 300);
    Settle(3 * RemoteBridge::kImageDelayMs);
    Receive("lumivane/chuangkou/display/set", "OFF");
    h.form->resize(300, 400);
    Settle(3 * RemoteBridge::kImageDelayMs);

    EXPECT_EQ(recorded.publications[image], 1);
    h.clock.advance(4999);
    EXPECT_EQ(recorded.publications[image], 1);
    h.clock.advance(1);
    ASSERT_EQ(recorded.publications[image], 2);
    EXPECT_EQ(SizeOf(recorded.retained[image]), QSize(300, 400)) << "the window as it is when the wait ends";

    // The next wait passes without a change: nothing; a change after it goes out at once.
    h.clock.advance(10'000);
    EXPECT_EQ(recorded.publications[image], 2);
    h.clock.advance(30'000);
    h.form->resize(1280, 720);
    Settle(3 * RemoteBridge::kImageDelayMs);
    ASSERT_EQ(recorded.publications[image], 3);
    EXPECT_EQ(SizeOf(recorded.retained[image]), QSize(480, 270));
    EXPECT_LT(recorded.retained[image].size(), RemoteBridge::kImageLimitBytes);
}

// Each picture of the window stays under the bound, noise included (the worst a picture
// can be for JPEG), at the most pixels a window's picture has (480 x 480).
TEST_F(RemoteBridgeTest, APictureOfTheWindowStaysUnderItsBoundEvenForNoise)
{
    WindowHarness h(folder);
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    QImage noise(RemoteBridge::kImageLongSide, RemoteBridge::kImageLongSide, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, 0xFF000000u | (seed >> 8));
        }
    QLabel window;
    window.setPixmap(QPixmap::fromImage(noise));
    window.setFixedSize(noise.size());
    window.show();
    bridge->SetWindow(&window);
    bridge->PublishImage();
    bridge->SetWindow(nullptr);
    const std::string jpeg = State("image");
    EXPECT_EQ(SizeOf(jpeg), noise.size());
    EXPECT_LT(jpeg.size(), RemoteBridge::kImageLimitBytes);
}

// tupian=0: no picture of the window, and its entity and last picture cleared.
TEST_F(RemoteBridgeTest, NoPictureOfTheWindowAtTupianZero)
{
    WriteSettingsWith(std::string(kSection) + "tupian=0\r\n");
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    bridge->SetWindow(h.form.get());
    Receive("lumivane/chuangkou/next/set", "PRESS");
    bridge->ImageChanged();
    Settle(3 * RemoteBridge::kImageDelayMs);
    h.clock.advance(60'000);
    EXPECT_EQ(recorded.publications["lumivane/chuangkou/image"], 1);
    EXPECT_EQ(recorded.retained["lumivane/chuangkou/image"], "");
    EXPECT_EQ(recorded.retained["homeassistant/image/lumivane_chuangkou/image/config"], "");
    EXPECT_FALSE(recorded.retained["homeassistant/sensor/lumivane_chuangkou/state/config"].empty());
}

// The health values from files laid out as the kernel's: announced with their first value,
// published again only when they change; what the machine does not offer is never announced.
TEST_F(RemoteBridgeTest, TellsTheMachinesHealthAtChangesOnly)
{
    const std::filesystem::path zone = folder.dir / "sys" / "class" / "thermal" / "thermal_zone0";
    const std::filesystem::path firmware = folder.dir / "sys" / "devices" / "platform" / "soc" / "soc:firmware";
    std::filesystem::create_directories(zone);
    std::filesystem::create_directories(firmware);
    std::filesystem::create_directories(folder.dir / "proc" / "self");
    WriteFileBytes(zone / "type", "cpu-thermal\n");
    WriteFileBytes(zone / "temp", "48312\n");
    WriteFileBytes(firmware / "get_throttled", "0\n");
    WriteFileBytes(folder.dir / "proc" / "self" / "status", "Name:\tlumivane\nVmRSS:\t  102400 kB\n");

    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    struct Row {
        const char* config;
        const char* state;
        const char* first;
    };
    const std::array kRows = {
        Row{"sensor/lumivane_chuangkou/cpu_temperature", "cpu_temperature", "48"},
        Row{"binary_sensor/lumivane_chuangkou/under_voltage", "under_voltage", "OFF"},
        Row{"binary_sensor/lumivane_chuangkou/under_voltage_since_boot", "under_voltage_since_boot", "OFF"},
        Row{"binary_sensor/lumivane_chuangkou/throttled", "throttled", "OFF"},
        Row{"binary_sensor/lumivane_chuangkou/throttled_since_boot", "throttled_since_boot", "OFF"},
        Row{"sensor/lumivane_chuangkou/memory", "memory", "100"},
    };
    for (const Row& row : kRows) {
        EXPECT_FALSE(recorded.retained["homeassistant/" + std::string(row.config) + "/config"].empty()) << row.config;
        EXPECT_EQ(State(row.state), row.first) << row.state;
    }
    EXPECT_FALSE(State("version").empty());
    EXPECT_FALSE(QDateTime::fromString(QString::fromStdString(State("uptime")), Qt::ISODate).isNull()) << State("uptime");
    ASSERT_FALSE(State("free_space").empty());
    EXPECT_GT(std::stoull(State("free_space")), 0u);

    // Within the same degree, and nothing else changed: nothing goes out.
    WriteFileBytes(zone / "temp", "48450\n");
    const std::map<std::string, int> before = recorded.publications;
    bridge->PublishHealth();
    ASSERT_TRUE(FreeSpaceCame());
    for (const Row& row : kRows)
        EXPECT_EQ(recorded.publications["lumivane/chuangkou/" + std::string(row.state)],
            before.at("lumivane/chuangkou/" + std::string(row.state)))
            << row.state;

    // Hot, under-voltage now, and the clock held back since the boot.
    WriteFileBytes(zone / "temp", "81600\n");
    WriteFileBytes(firmware / "get_throttled", "0x40001\n");
    bridge->PublishHealth();
    EXPECT_EQ(State("cpu_temperature"), "82");
    EXPECT_EQ(State("under_voltage"), "ON");
    EXPECT_EQ(State("under_voltage_since_boot"), "OFF");
    EXPECT_EQ(State("throttled"), "OFF");
    EXPECT_EQ(State("throttled_since_boot"), "ON");
    EXPECT_EQ(recorded.publications["lumivane/chuangkou/throttled"], before.at("lumivane/chuangkou/throttled"));
}

// A machine that offers none of the kernel's values: none of their sensors is announced.
TEST_F(RemoteBridgeTest, AnnouncesNoSensorTheMachineDoesNotOffer)
{
    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = Start(h);
    ASSERT_TRUE(bridge);
    bridge->PublishHealth();
    for (const char* entity : {"cpu_temperature", "under_voltage", "under_voltage_since_boot", "throttled",
             "throttled_since_boot", "memory"}) {
        for (const auto& [topic, payload] : recorded.retained)
            EXPECT_EQ(topic.find(std::string("/") + entity), std::string::npos) << topic;
    }
}

// The free space of a folder on a share that hangs: read on a thread of its own, so the GUI
// thread never waits for it; one read at a time, however many minutes pass; the value comes
// once the read ends.
TEST_F(RemoteBridgeTest, AFreeSpaceReadThatHangsHoldsNothingUp)
{
    // Held by the reads too: a read's thread may still be ending after the test.
    struct Share {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        int reads = 0;

        void Release()
        {
            const std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        }
        bool WaitForReads(int count)
        {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(5), [&] { return reads == count; });
        }
        int Reads()
        {
            const std::lock_guard lock(mutex);
            return reads;
        }
    };
    const auto share = std::make_shared<Share>();
    roots.freeBytes = [share](const std::string&) {
        std::unique_lock lock(share->mutex);
        ++share->reads;
        share->changed.notify_all();
        share->changed.wait(lock, [&] { return share->released; });
        return std::optional<std::uint64_t>(std::uint64_t{5} << 30);
    };
    struct Releasing {
        std::shared_ptr<Share> share;
        ~Releasing() { share->Release(); }
    } releasing{share};

    WindowHarness h(folder);
    h.form->ShowWindow();
    const auto bridge = StartRemoteControl(*h.show, SettingsFilePath(folder.exe.string()), "shop-pc", &h.failures,
        RecordingFactory(recorded), h.clock, roots);
    ASSERT_TRUE(bridge);
    ASSERT_TRUE(share->WaitForReads(1));
    // Minutes go by while it hangs: the show answers, and no second read starts.
    for (int minute = 0; minute < 3; ++minute)
        bridge->PublishHealth();
    const std::int32_t cursor = h.show->Snapshot().cursor;
    Receive("lumivane/chuangkou/next/set", "PRESS");
    EXPECT_NE(h.show->Snapshot().cursor, cursor);
    EXPECT_EQ(share->Reads(), 1);
    EXPECT_FALSE(recorded.retained.count("lumivane/chuangkou/free_space"));

    share->Release();
    ASSERT_TRUE(FreeSpaceCame());
    EXPECT_EQ(State("free_space"), "5120");
    bridge->PublishHealth();
    EXPECT_TRUE(share->WaitForReads(2));
}
