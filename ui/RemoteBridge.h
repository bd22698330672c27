#pragma once
// The remote control: one more input and one more observer of the slide show. Commands
// received from the broker become calls of the show's Do, queued to the GUI thread;
// the show's changes become retained state messages, and a small JPEG of what the window
// shows, at most once every tupian seconds; the machine's health each minute, each value
// when it changed. The network is the RemoteClient's, on its own threads.
//
// Every command goes to SlideShow::Do, steps gathered (a burst shows the picture it leads
// to). The bridge keeps no state of the show: why it is dark, the music and the position
// are the show's, told as they are.
#include "FailureLog.h"
#include "Health.h"
#include "RemoteClient.h"
#include "RemoteControl.h"
#include "SlideShow.h"
#include "TimerService.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumivane {

// Makes the client for a connection, handing it the handler of received messages.
using RemoteClientFactory =
    std::function<std::unique_ptr<RemoteClient>(RemoteConnection connection, RemoteMessageHandler onMessage)>;

class RemoteBridge : public QObject {
    Q_OBJECT

public:
    // The long side of the window's picture at most, in pixels.
    static constexpr int kImageLongSide = 480;
    // Changes that come together make one picture of the window, this long after the first.
    static constexpr int kImageDelayMs = 150;
    // The most a picture of the window holds: the JPEG's quality is lowered until it fits.
    static constexpr std::size_t kImageLimitBytes = 32 * 1024;

    // Publishes the discovery configs and the show's state at once (retained: sent when
    // the broker is reached). show, timers (the wait between two pictures of the window)
    // and failures (none: nowhere) must outlive the bridge; health is read under roots.
    RemoteBridge(SlideShow& show, const RemoteSettings& settings, std::optional<std::string> password,
        const RemoteClientFactory& makeClient, FailureLog* failures, TimerService& timers, HealthRoots roots = {});
    ~RemoteBridge() override;

    // How often the failures told in the last hour are counted again.
    static constexpr int kFailureCountMs = 60'000;
    // After a line for a payload not understood, the next is held back this long; those
    // that come meanwhile are counted.
    static constexpr int kNotUnderstoodQuietMs = 60'000;

    // The window whose picture the image entity shows, and whose screen the screen
    // sensor tells; none: neither.
    void SetWindow(QWidget* window);

    const RemoteTopics& Topics() const { return topics_; }
    ShowState State() const;

    // A message received, on the GUI thread: the command is carried out, or the payload
    // told to the failure log as not understood: at once when no such line was told in
    // the last kNotUnderstoodQuietMs, else counted.
    void HandleMessage(const std::string& topic, const std::string& payload);
    // The end of the quiet time after a line for a payload not understood (on the
    // bridge's own timer): those counted meanwhile are told as one line, with the last of
    // them, and another quiet time begins; none counted, the next is told at once.
    void EndNotUnderstoodQuiet();
    // The window's picture taken, made small and published now.
    void PublishImage();
    // The window shows something new (after kImageDelayMs): its picture published now, or,
    // within imageIntervalSeconds of the last, once that wait ends, as it is then.
    void ImageChanged();
    // The show is alive: the GUI thread's beat (ServiceWatchdog::OnBeat), handed to the client.
    void Beat();
    // The machine's health read and published, each value when it changed, its discovery
    // config the first time the system offers it; the picture folder's free space is read
    // on a thread of its own (the folder may be a share that hangs), one read at a time,
    // and published when it comes.
    void PublishHealth();
    // The failures the failure log told in the last hour, published when their number
    // changed.
    void CountFailures();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void publishSlide(const Slide& slide);
    void publishSwitches();
    void publishState();
    void publishMusic();
    void scheduleImage();
    void publish(std::string_view entity, const std::string& payload);
    void tellNotUnderstood(const std::string& topic, const std::string& payload);
    void endImageWait();
    void readFreeSpace();
    void offerHealth(std::string_view entity, const std::string& payload);

    SlideShow& show_;
    FailureLog* failures_;
    TimerService& timers_;
    HealthRoots roots_;
    std::string displayName_;
    RemoteTopics topics_;
    std::unique_ptr<RemoteClient> client_;
    QPointer<QWidget> window_;
    bool imageScheduled_ = false;
    std::uint32_t imageIntervalMs_ = 0;  // 0: no picture of the window
    TimerService::CountId imageWait_ = TimerService::kRefused;  // runs for the wait after a picture
    bool imageAfterWait_ = false;  // something new came during the wait
    // The health entities announced, and what each last published.
    std::set<std::string, std::less<>> announced_;
    std::map<std::string, std::string, std::less<>> healthPublished_;
    // A free space read in flight (its thread may be held by a share that hangs).
    std::shared_ptr<std::atomic<bool>> freeSpaceReading_ = std::make_shared<std::atomic<bool>>(false);
    QTimer* notUnderstoodQuiet_ = nullptr;  // runs while lines for payloads not understood are held back
    std::uint64_t notUnderstoodUntold_ = 0;
    std::string lastNotUnderstood_;  // the last of those held back: "on <topic>: <payload>"
    std::string screen_;  // as last published
    std::string music_;   // as last published
    // The failure log's count of failures at each count of the last hour, oldest first.
    std::vector<std::uint64_t> failureCounts_;
    std::optional<std::uint64_t> failuresPublished_;
};

// The remote control as opt.ini (settingsFile) has it now: none when its section is absent
// or unusable, each problem told once to failures. A password file that cannot be used
// turns it off; a password sent in clear to a broker off this machine is warned of.
std::unique_ptr<RemoteBridge> StartRemoteControl(SlideShow& show, const std::string& settingsFile,
    const std::string& hostName, FailureLog* failures, const RemoteClientFactory& makeClient, TimerService& timers,
    HealthRoots roots = {});

} // namespace lumivane
