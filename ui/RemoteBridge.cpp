#include "RemoteBridge.h"

#include "ScreenWatch.h"
#include "TextCodec.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QTimer>
#include <array>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#ifndef LUMIVANE_VERSION
#define LUMIVANE_VERSION "unknown"
#endif

namespace lumivane {
namespace {

constexpr std::size_t kToldPayloadBytes = 64;
// The JPEG qualities a picture of the window is tried at, best first: a photo fits at the
// first, noise only further down.
constexpr std::array kImageQualities{80, 60, 40, 25, 15, 10};

std::string Mebibytes(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)); }

std::string UtcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

// Cuts the folders off, so only the name is sent: "/shop/a/b.jpg" gives "b.jpg", and a path
// without a slash is returned whole.
std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file name is bytes; what goes to the broker is UTF-8, which Home Assistant requires.
// A name that is no UTF-8 is taken as GBK, as opt.ini is, which is how names copied from
// the shop's Windows machines come (GB18030 reads every GBK name the same); a byte that
// neither reads becomes U+FFFD.
std::string NameAsUtf8(const std::string& name)
{
    if (DecodeToUtf8(name, TextEncoding::Utf8) == name)
        return name;
    return DecodeToUtf8(name, TextEncoding::Gb18030);
}

std::string ToldPayload(const std::string& payload)
{
    std::string told = payload.substr(0, kToldPayloadBytes);
    if (payload.size() > kToldPayloadBytes)
        told += "...";
    return told;
}

} // namespace

RemoteBridge::RemoteBridge(SlideShow& show, const RemoteSettings& settings, std::optional<std::string> password,
    const RemoteClientFactory& makeClient, FailureLog* failures, TimerService& timers, HealthRoots roots)
    : show_(show),
      failures_(failures),
      timers_(timers),
      roots_(std::move(roots)),
      displayName_(settings.displayName),
      topics_(settings.topicPrefix, settings.discoveryPrefix, settings.displayName, settings.groups),
      imageIntervalMs_(static_cast<std::uint32_t>(settings.imageIntervalSeconds) * 1000u)
{
    RemoteConnection connection;
    connection.broker = settings.broker;
    connection.clientId = topics_.ObjectId();
    connection.user = settings.user;
    connection.password = std::move(password);
    connection.caFile = settings.caFile;
    connection.availabilityTopic = topics_.Availability();
    connection.subscriptions = topics_.CommandTopics();
    QPointer<RemoteBridge> self(this);
    client_ = makeClient(std::move(connection), [self](const std::string& topic, const std::string& payload) {
        // On the network thread: only a queued call; the client stops calling before the
        // bridge goes, and a call still queued then is dropped with the bridge.
        QMetaObject::invokeMethod(
            self.data(),
            [self, topic, payload] {
                if (self)
                    self->HandleMessage(topic, payload);
            },
            Qt::QueuedConnection);
    });
    for (const auto& [topic, json] : DiscoveryConfigs(topics_, settings.displayName, LUMIVANE_VERSION)) {
        // No picture of the window: its entity removed from Home Assistant, its last
        // picture from the broker.
        const bool noImage = imageIntervalMs_ == 0 && topic == topics_.Discovery("image", kImageEntity);
        client_->Publish(topic, noImage ? std::string() : json, true);
    }
    if (imageIntervalMs_ == 0)
        publish(kImageEntity, std::string());
    publish(kUptimeEntity, UtcNow());
    publish(kVersionEntity, LUMIVANE_VERSION);

    connect(&show_, &SlideShow::slideChanged, this, [this](const Slide& slide) { publishSlide(slide); });
    // The free space as soon as there is a folder, and of each folder the show moves to.
    connect(&show_, &SlideShow::started, this, [this] {
        publishState();
        readFreeSpace();
    });
    connect(&show_, &SlideShow::restarted, this, [this] {
        publishState();
        readFreeSpace();
    });
    connect(&show_, &SlideShow::openChanged, this, [this] {
        publishSwitches();
        publishState();
        scheduleImage();
    });
    connect(&show_, &SlideShow::darkReasonChanged, this, [this] { publishState(); });
    connect(&show_, &SlideShow::musicChanged, this, [this] { publishMusic(); });
    connect(&show_, &SlideShow::folderFailingChanged, this, [this] { publishState(); });
    connect(&show_, &SlideShow::programmeChanged, this, [this] { publish(kProgrammeEntity, show_.ProgrammeName()); });
    connect(&show_, &SlideShow::pausedChanged, this, [this] {
        publishSwitches();
        publishState();
    });
    notUnderstoodQuiet_ = new QTimer(this);
    notUnderstoodQuiet_->setSingleShot(true);
    notUnderstoodQuiet_->setInterval(kNotUnderstoodQuietMs);
    connect(notUnderstoodQuiet_, &QTimer::timeout, this, [this] { EndNotUnderstoodQuiet(); });

    publishSwitches();
    publishState();
    publish(kProgrammeEntity, show_.ProgrammeName());
    CountFailures();
    PublishHealth();
    auto* counter = new QTimer(this);
    connect(counter, &QTimer::timeout, this, [this] {
        CountFailures();
        PublishHealth();
    });
    counter->start(kFailureCountMs);
}

RemoteBridge::~RemoteBridge()
{
    // First: no message reaches the bridge any more, and "offline" goes out.
    client_.reset();
    if (imageWait_ != TimerService::kRefused)
        timers_.stop(imageWait_);
}

void RemoteBridge::Beat()
{
    client_->Beat();
}

void RemoteBridge::offerHealth(std::string_view entity, const std::string& payload)
{
    if (!announced_.contains(entity)) {
        if (const auto config = DiscoveryConfig(topics_, displayName_, LUMIVANE_VERSION, entity))
            client_->Publish(config->first, config->second, true);
        announced_.emplace(entity);
    }
    const auto published = healthPublished_.find(entity);
    if (published != healthPublished_.end() && published->second == payload)
        return;
    healthPublished_[std::string(entity)] = payload;
    publish(entity, payload);
}

void RemoteBridge::PublishHealth()
{
    if (const std::optional<double> celsius = ReadCpuCelsius(roots_.sys))
        offerHealth(kCpuTemperatureEntity, std::to_string(std::lround(*celsius)));
    if (const std::optional<std::uint32_t> flags = ReadThrottleFlags(roots_.sys)) {
        const ThrottleState throttle = ThrottleStateOf(*flags);
        const auto onOff = [](bool on) { return std::string(on ? "ON" : "OFF"); };
        offerHealth(kUnderVoltageEntity, onOff(throttle.underVoltage));
        offerHealth(kUnderVoltageSinceBootEntity, onOff(throttle.underVoltageSinceBoot));
        offerHealth(kThrottledEntity, onOff(throttle.throttled));
        offerHealth(kThrottledSinceBootEntity, onOff(throttle.throttledSinceBoot));
    }
    if (const std::optional<std::uint64_t> resident = ReadResidentBytes(roots_.proc))
        offerHealth(kMemoryEntity, Mebibytes(*resident));
    readFreeSpace();
}

void RemoteBridge::readFreeSpace()
{
    const std::string folder = show_.Folder();
    if (folder.empty() || freeSpaceReading_->exchange(true))
        return;
    // The result comes back through the application object, which outlives every bridge;
    // the bridge may be gone by then, and a thread held by a share stays to the end.
    QPointer<RemoteBridge> self(this);
    const std::shared_ptr<std::atomic<bool>> reading = freeSpaceReading_;
    auto read = roots_.freeBytes ? roots_.freeBytes : ReadFreeBytes;
    try {
        std::thread([self, reading, folder, read = std::move(read)] {
            const std::optional<std::uint64_t> freeBytes = read(folder);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, reading, freeBytes] {
                    reading->store(false);
                    if (self && freeBytes)
                        self->offerHealth(kFreeSpaceEntity, Mebibytes(*freeBytes));
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        reading->store(false);
    }
}

// Takes the event filter off the old window before the new one gets it, so only one window drives
// the screenshots. Null detaches the bridge, and no picture is scheduled then.
void RemoteBridge::SetWindow(QWidget* window)
{
    if (window_)
        window_->removeEventFilter(this);
    window_ = window;
    if (window_)
        window_->installEventFilter(this);
    scheduleImage();
}

bool RemoteBridge::eventFilter(QObject* watched, QEvent* event)
{
    // A new screen, or a new size on it: the screen told again, the window's picture anew.
    if (watched == window_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::ScreenChangeInternal ||
            event->type() == QEvent::Show)) {
        const std::string screen = ScreenReport(StateOfScreen(window_->screen()));
        // Dragging a window edge brings many resize events; comparing the report keeps an
        // unchanged screen from being sent again.
        if (screen != screen_) {
            screen_ = screen;
            publish(kScreenEntity, screen);
        }
        scheduleImage();
    }
    return QObject::eventFilter(watched, event);
}

// Keeps a sliding row of running totals and publishes newest minus oldest: totals of 5, 5 and 8
// give 3. Until an hour has passed, the figure covers the time since the bridge was made. The
// subtraction is unsigned, so the total must never fall.
void RemoteBridge::CountFailures()
{
    if (!failures_)
        return;
    const std::uint64_t now = failures_->FailuresWritten();
    failureCounts_.push_back(now);
    // One count a minute: the oldest kept is an hour old.
    const std::size_t kept = static_cast<std::size_t>(3'600'000 / kFailureCountMs) + 1;
    if (failureCounts_.size() > kept)
        failureCounts_.erase(failureCounts_.begin(), failureCounts_.end() - static_cast<std::ptrdiff_t>(kept));
    const std::uint64_t lastHour = now - failureCounts_.front();
    if (failuresPublished_ != lastHour) {
        failuresPublished_ = lastHour;
        publish(kFailuresEntity, std::to_string(lastHour));
    }
}

ShowState RemoteBridge::State() const
{
    if (!show_.IsOpen())
        return show_.WhyDark() == DarkReason::FromAfar ? ShowState::DarkFromAfar : ShowState::ClosedByHours;
    // The picture on screen stays, but nothing new comes from the folder.
    if (show_.FolderFailing())
        return ShowState::Failing;
    if (show_.PictureCount() == 0)
        return ShowState::NoPictures;
    return show_.IsPaused() ? ShowState::Paused : ShowState::Showing;
}

void RemoteBridge::HandleMessage(const std::string& topic, const std::string& payload)
{
    const std::optional<Command> command = topics_.ParseCommand(topic, payload);
    if (!command) {
        tellNotUnderstood(topic, payload);
        return;
    }
    try {
        // Steps from afar come in bursts: only the picture the burst leads to is loaded,
        // so a command after them is not held up by a picture for each.
        show_.Do(*command, StepShowing::Gathered);
    } catch (const std::exception& error) {
        if (failures_)
            failures_->Tell(FailureKind::Handler, {"remote control " + topic, error.what()});
    }
    // A command that changed nothing still gets its switch's state back.
    publishSwitches();
}

void RemoteBridge::tellNotUnderstood(const std::string& topic, const std::string& payload)
{
    if (!failures_)
        return;
    // A flood of them (a script gone wrong) must not fill the journal: one line, then the
    // rest counted for a minute.
    if (notUnderstoodQuiet_->isActive()) {
        ++notUnderstoodUntold_;
        lastNotUnderstood_ = "on " + topic + ": " + ToldPayload(payload);
        return;
    }
    failures_->Note("remote control: not understood on " + topic + ": " + ToldPayload(payload));
    notUnderstoodQuiet_->start();
}

void RemoteBridge::EndNotUnderstoodQuiet()
{
    notUnderstoodQuiet_->stop();
    if (notUnderstoodUntold_ == 0 || !failures_)
        return;
    failures_->Note("remote control: " + std::to_string(notUnderstoodUntold_) +
        " more not understood in the last minute, the last " + lastNotUnderstood_);
    notUnderstoodUntold_ = 0;
    lastNotUnderstood_.clear();
    notUnderstoodQuiet_->start();
}

void RemoteBridge::publish(std::string_view entity, const std::string& payload)
{
    client_->Publish(topics_.State(entity), payload, true);
}

void RemoteBridge::publishSlide(const Slide& slide)
{
    publish(kPictureEntity, slide.inPlaylist ? NameAsUtf8(FileNameOf(slide.path)) : std::string());
    publish(kPositionEntity,
        std::to_string(slide.inPlaylist ? slide.position + 1 : 0) + " of " + std::to_string(show_.PictureCount()));
    publish(kShownAtEntity, QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString());
    publishState();
    scheduleImage();
}

// Sent without comparing to the last value, unlike the music, since HandleMessage relies on the
// repeat.
void RemoteBridge::publishSwitches()
{
    publish(kPauseEntity, show_.IsPaused() ? "ON" : "OFF");
    publish(kDisplayEntity, show_.IsOpen() ? "ON" : "OFF");
}

void RemoteBridge::publishState()
{
    publish(kStateEntity, std::string(ShowStateText(State())));
    // Closed, the music reads off whatever the player says.
    publishMusic();
}

void RemoteBridge::publishMusic()
{
    const std::string music = show_.MusicText();
    if (music != music_) {
        music_ = music;
        publish(kMusicEntity, music);
    }
}

void RemoteBridge::scheduleImage()
{
    if (imageScheduled_ || !window_ || imageIntervalMs_ == 0)
        return;
    imageScheduled_ = true;
    QTimer::singleShot(kImageDelayMs, this, [this] {
        imageScheduled_ = false;
        ImageChanged();
    });
}

void RemoteBridge::ImageChanged()
{
    if (imageIntervalMs_ == 0)
        return;
    if (imageWait_ != TimerService::kRefused) {
        imageAfterWait_ = true;
        return;
    }
    PublishImage();
    imageWait_ = timers_.start(imageIntervalMs_, [this] { endImageWait(); });
}

void RemoteBridge::endImageWait()
{
    timers_.stop(imageWait_);
    imageWait_ = TimerService::kRefused;
    if (!imageAfterWait_)
        return;
    // The picture as the window shows it now, and the next wait.
    imageAfterWait_ = false;
    ImageChanged();
}

void RemoteBridge::PublishImage()
{
    if (!window_)
        return;
    const QPixmap shot = window_->grab();
    if (shot.isNull())
        return;
    QImage image = shot.toImage();
    if (image.width() > kImageLongSide || image.height() > kImageLongSide)
        image = image.scaled(kImageLongSide, kImageLongSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGB888);
    // The best quality that fits; noise (the worst a picture can be) fits at the lowest.
    QByteArray bytes;
    for (const int quality : kImageQualities) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPG", quality))
            return;
        if (static_cast<std::size_t>(bytes.size()) < kImageLimitBytes)
            break;
    }
    publish(kImageEntity, bytes.toStdString());
}

std::unique_ptr<RemoteBridge> StartRemoteControl(SlideShow& show, const std::string& settingsFile,
    const std::string& hostName, FailureLog* failures, const RemoteClientFactory& makeClient, TimerService& timers,
    HealthRoots roots)
{
    const RemoteSettingsRead read = ReadRemoteSettings(IniFile(settingsFile), hostName);
    for (const RemoteSettingProblem& problem : read.problems)
        if (failures)
            failures->Tell(FailureKind::Setting,
                {SettingName(kRemoteSection, problem.key), problem.consequence, std::nullopt, problem.value});
    if (!read.settings)
        return nullptr;
    const RemoteSettings& settings = *read.settings;
    std::optional<std::string> password;
    if (!settings.passwordFile.empty()) {
        SecretRead secret = ReadSecretFile(settings.passwordFile);
        if (!secret.secret) {
            if (failures)
                failures->Tell(FailureKind::Setting, {SettingName(kRemoteSection, kRemotePasswordFileKey),
                    secret.problem + "; remote control off", std::nullopt, settings.passwordFile});
            return nullptr;
        }
        password = std::move(secret.secret);
        if (!settings.broker.tls && !IsLoopbackHost(settings.broker.host) && failures)
            failures->Note("remote control: the password goes in clear to " + BrokerText(settings.broker) +
                "; use mqtts:// for a broker on another machine");
    }
    return std::make_unique<RemoteBridge>(
        show, settings, std::move(password), makeClient, failures, timers, std::move(roots));
}

} // namespace lumivane
