#include "MusicPlayer.h"

#include "Errors.h"
#include "FailureLog.h"
#include "WorkerThread.h"

#include <QCoreApplication>
#include <QEvent>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace lumivane {

namespace {

const QEvent::Type kNoticeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kOpenOutcomeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());
// The worker changed what Condition() says (the sound output lost or back).
const QEvent::Type kConditionEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class NoticeEvent final : public QEvent {
public:
    explicit NoticeEvent(int code) : QEvent(kNoticeEventType), code(code) {}
    const int code;
};

// The worker has the outcome of the open asked for as serial.
class OpenOutcomeEvent final : public QEvent {
public:
    explicit OpenOutcomeEvent(std::uint64_t serial) : QEvent(kOpenOutcomeEventType), serial(serial) {}
    const std::uint64_t serial;
};

// A pipe or a device is no music file, and the media layer would wait on it when it
// opens it and again when it closes it: it fails here, as a missing file fails there.
MediaDevice::OpenResult OpenRegularFile(MediaDevice& device, const std::string& fileName)
{
    struct stat st {};
    if (::stat(fileName.c_str(), &st) == 0
        && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        return {false, {"Not a regular file"}};
    return device.Open(fileName);
}

std::string OpenErrorText(const std::string& failure) { return failure.empty() ? "Unknown error code" : failure; }

} // namespace

// What the player and its worker share. The worker holds it as long as it runs, so a
// worker left behind at the player's end still finds it.
struct MusicPlayer::Shared {
    using Clock = std::chrono::steady_clock;

    struct PlayRequest {
        bool autoRewind = true;
        std::uint64_t noticeEpoch = 0;  // a notice handle made anew since loses the play's notice
        bool loop = false;              // looped by the device, where it can
    };
    enum class OpenState { Opened, Failed, AwaitingOutput };

    Shared(std::shared_ptr<MediaDevice> device, FailureLog* failures, OutputRetry retry, QObject* receiver)
        : device(std::move(device)), failures(failures), retry(retry), receiver(receiver)
    {
        if (this->device)
            this->device->SetEndHandler([this](int code, const MediaFailure& failure) { onPlayEnded(code, failure); });
    }
    ~Shared()
    {
        if (device)
            device->SetEndHandler({});
    }

    const std::shared_ptr<MediaDevice> device;
    FailureLog* const failures;
    const OutputRetry retry;

    // Guards everything below. Never held while calling the device or the failure log:
    // the device reports ends from its own threads, under its own lock.
    mutable std::mutex mutex;
    std::condition_variable work;  // a request, a fault of the output, or the end
    std::condition_variable done;  // a step carried out, an open's outcome, or the thread's end

    QObject* receiver;  // where notices go; null once the player has gone

    // Asked for on the GUI thread.
    std::uint64_t wantedSerial = 0;         // counts Open and Close
    std::optional<std::string> wantedFile;  // the file the latest of them opens; none: Close
    std::optional<PlayRequest> wantedPlay;
    std::optional<bool> wantedPaused;  // a pause (true) or resume (false) not yet carried out
    bool stopping = false;

    // The worker's progress.
    std::uint64_t doneSerial = 0;  // the latest Open or Close carried out
    bool busy = false;             // carrying out a step now
    bool deviceOpen = false;
    std::string file;              // the file doneSerial opened, or is to open once the output is back
    bool playRunning = false;      // the device was asked to play and has not reported its end
    bool playLooped = false;       // that play is asked for as a loop (again so after a lost output)
    bool loopRunning = false;      // the device loops it: each pass follows by itself
    bool haltLoop = false;         // a pass ended whose notice is lost: the loop stops
    bool exited = false;

    // The outcome of the latest open.
    std::uint64_t outcomeSerial = 0;
    OpenState outcome = OpenState::Opened;
    std::string outcomeText;

    // The sound output.
    bool outputLost = false;                 // told as lost and not yet as back
    std::string outputLostReason;            // the device's text when it was lost
    std::optional<std::string> outputFault;  // reported during a play, not yet handled
    bool retrying = false;                   // the device stays closed until the next try
    Clock::time_point retryAt;
    std::chrono::milliseconds retryDelay{0};

    // Notices.
    std::uint64_t noticeEpoch = 0;
    bool pendingPlay = false;  // a play whose notice has not been posted yet
    std::string failureText;   // of the latest failure since the latest open
    bool conditionPosted = false;  // a condition event is on its way

    // Tells the GUI thread that the condition changed, once until it has been handled.
    // Under mutex.
    void postCondition()
    {
        if (conditionPosted || !receiver)
            return;
        conditionPosted = true;
        QCoreApplication::postEvent(receiver, new QEvent(kConditionEventType));
    }

    bool workDue() const
    {
        return stopping || outputFault || wantedSerial != doneSerial || (wantedPlay && !retrying) || haltLoop
            || wantedPaused;
    }

    // Posts a notice for the pending play, if one is pending. Under mutex.
    void settle(int code)
    {
        if (!pendingPlay)
            return;
        pendingPlay = false;
        if (receiver)
            QCoreApplication::postEvent(receiver, new NoticeEvent(code));
    }

    // Under mutex.
    void publish(std::uint64_t serial, OpenState state, std::string text)
    {
        outcomeSerial = serial;
        outcome = state;
        outcomeText = std::move(text);
        if (state == OpenState::Failed)
            failureText = outcomeText;
        done.notify_all();
        if (state != OpenState::AwaitingOutput && receiver)
            QCoreApplication::postEvent(receiver, new OpenOutcomeEvent(serial));
    }

    // The device's end handler: any thread, under the device's own lock.
    void onPlayEnded(int code, const MediaFailure& failure)
    {
        const std::lock_guard lock(mutex);
        if (code == kNoticePassEnded) {
            if (!loopRunning)
                return;
            // The loop goes on in the device: each pass gets the notice a play that ended
            // gets, and the play stays pending. A pass whose notice is lost (the notice
            // handle was made anew) ends the music, as a play whose notice is lost does.
            if (pendingPlay) {
                if (receiver)
                    QCoreApplication::postEvent(receiver, new NoticeEvent(kNoticeSuccessful));
            } else {
                haltLoop = true;
                work.notify_all();
            }
            return;
        }
        loopRunning = false;
        if (code == kNoticeFailure && failure.outputLost) {
            // The play goes on once the output is back; the worker sees to that.
            if (!outputFault)
                outputFault = failure.text;
            work.notify_all();
            return;
        }
        playRunning = false;
        if (code == kNoticeFailure)
            failureText = failure.text;
        settle(code);
    }

    void run();
    // The steps of the worker, each entered and left with lock held.
    void closeDevice(std::unique_lock<std::mutex>& lock);
    void openStep(std::unique_lock<std::mutex>& lock);
    void playStep(std::unique_lock<std::mutex>& lock);
    void haltStep(std::unique_lock<std::mutex>& lock);
    void pauseStep(std::unique_lock<std::mutex>& lock);
    void loseOutput(std::unique_lock<std::mutex>& lock, const std::string& reason);
    void retryStep(std::unique_lock<std::mutex>& lock);
    // Sets the next try after a failed one (or the first after the output was lost), and
    // tells the log when the output was working until now.
    void scheduleRetry(std::unique_lock<std::mutex>& lock, const std::string& reason);
    // The device took the file: tells the log if the output had been lost.
    void outputWorks(std::unique_lock<std::mutex>& lock);
    // Asks the device to play and handles a refusal. Entered and left with lock held.
    void startPlay(std::unique_lock<std::mutex>& lock);
};

void MusicPlayer::Shared::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        while (!workDue() && !(retrying && Clock::now() >= retryAt)) {
            if (retrying)
                work.wait_until(lock, retryAt);
            else
                work.wait(lock);
        }
        if (stopping)
            break;
        busy = true;
        if (outputFault) {
            const std::string reason = std::move(*outputFault);
            outputFault.reset();
            loseOutput(lock, reason);
        } else if (wantedSerial != doneSerial) {
            openStep(lock);
        } else if (retrying && Clock::now() >= retryAt) {
            retryStep(lock);
        } else if (haltLoop) {
            haltStep(lock);
        } else if (wantedPlay) {
            playStep(lock);
        } else if (wantedPaused) {
            pauseStep(lock);
        }
        busy = false;
        done.notify_all();
    }
    closeDevice(lock);
    exited = true;
    done.notify_all();
}

void MusicPlayer::Shared::closeDevice(std::unique_lock<std::mutex>& lock)
{
    playRunning = loopRunning = false;
    if (!deviceOpen)
        return;
    lock.unlock();
    device->Close();
    lock.lock();
    deviceOpen = false;
}

void MusicPlayer::Shared::openStep(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t serial = wantedSerial;
    const std::optional<std::string> name = wantedFile;
    // A play started after the GUI thread asked for this step is cut short here.
    settle(kNoticeAborted);
    retrying = false;
    closeDevice(lock);
    failureText.clear();
    if (!name) {
        doneSerial = serial;
        return;
    }
    file = *name;
    lock.unlock();
    const MediaDevice::OpenResult result = OpenRegularFile(*device, *name);
    lock.lock();
    doneSerial = serial;
    deviceOpen = result.ok;
    if (result.ok) {
        outputWorks(lock);
        publish(serial, OpenState::Opened, {});
    } else if (result.failure.outputLost) {
        publish(serial, OpenState::AwaitingOutput, result.failure.text);
        scheduleRetry(lock, result.failure.text);
    } else {
        publish(serial, OpenState::Failed, result.failure.text);
    }
}

void MusicPlayer::Shared::playStep(std::unique_lock<std::mutex>& lock)
{
    const PlayRequest request = *wantedPlay;
    wantedPlay.reset();
    if (!deviceOpen)
        return;  // the open failed: the play is refused, and gets no notice
    if (request.loop && loopRunning) {
        // The answer to a pass's notice: the next pass is playing already.
        if (request.noticeEpoch == noticeEpoch)
            pendingPlay = true;
        return;
    }
    lock.unlock();
    if (request.autoRewind && device->PositionMs() == device->LengthMs())
        device->SeekToStart();
    lock.lock();
    settle(kNoticeSuperseded);
    // Armed before the request, so an end reported while it runs belongs to it.
    pendingPlay = request.noticeEpoch == noticeEpoch;
    playLooped = request.loop;
    startPlay(lock);
}

void MusicPlayer::Shared::haltStep(std::unique_lock<std::mutex>& lock)
{
    haltLoop = false;
    // A Play asked for since, with the notice handle of now, keeps the loop.
    if (!loopRunning || !deviceOpen || pendingPlay)
        return;
    lock.unlock();
    // The medium stops at its beginning, as a play that ended would stand at its end.
    device->SeekToStart();
    lock.lock();
    loopRunning = playRunning = false;
}

void MusicPlayer::Shared::pauseStep(std::unique_lock<std::mutex>& lock)
{
    const bool paused = *wantedPaused;
    wantedPaused.reset();
    if (!deviceOpen || !playRunning)
        return;
    lock.unlock();
    device->SetPaused(paused);
    lock.lock();
}

void MusicPlayer::Shared::startPlay(std::unique_lock<std::mutex>& lock)
{
    playRunning = true;
    const bool looped = playLooped;
    lock.unlock();
    const bool loops = looped && device->CanLoop();
    const bool accepted = loops ? device->PlayLooped() : device->Play();
    const MediaFailure failure = accepted ? MediaFailure{} : device->LastFailure();
    lock.lock();
    if (accepted) {
        // Unless its end (an error) came meanwhile.
        loopRunning = loops && playRunning;
        return;
    }
    if (failure.outputLost) {
        // The output went as the play was asked for: it is tried again like a play that
        // lost its output while it ran.
        if (!outputFault)
            outputFault = failure.text;
        return;
    }
    playRunning = false;
    pendingPlay = false;
}

void MusicPlayer::Shared::loseOutput(std::unique_lock<std::mutex>& lock, const std::string& reason)
{
    if (!deviceOpen || retrying)
        return;  // closed or reopened meanwhile: nothing of that play is left
    const bool wasPlaying = playRunning;
    closeDevice(lock);
    playRunning = wasPlaying;  // started again once the output is back
    scheduleRetry(lock, reason);
}

void MusicPlayer::Shared::scheduleRetry(std::unique_lock<std::mutex>& lock, const std::string& reason)
{
    const bool firstLoss = !outputLost;
    outputLost = true;
    if (firstLoss) {
        outputLostReason = reason;
        postCondition();
    }
    retryDelay = firstLoss ? retry.first : std::min(retryDelay * 2, retry.longest);
    retrying = true;
    retryAt = Clock::now() + retryDelay;
    if (firstLoss && failures) {
        const std::string path = file;
        lock.unlock();
        failures->Tell(FailureKind::SoundOutputLost, {path, reason});
        lock.lock();
    }
}

void MusicPlayer::Shared::outputWorks(std::unique_lock<std::mutex>& lock)
{
    retrying = false;
    if (!outputLost)
        return;
    outputLost = false;
    outputLostReason.clear();
    postCondition();
    if (failures) {
        const std::string path = file;
        lock.unlock();
        failures->Tell(FailureKind::SoundOutputBack, {path, ""});
        lock.lock();
    }
}

void MusicPlayer::Shared::retryStep(std::unique_lock<std::mutex>& lock)
{
    const std::uint64_t serial = doneSerial;
    const std::string name = file;
    const bool wasPlaying = playRunning;
    lock.unlock();
    // Only the output was lost: the device opens what it kept of the file where it can,
    // without a look at the file, whose share may have stopped answering meanwhile.
    std::optional<MediaDevice::OpenResult> kept = device->OpenKept(name);
    const MediaDevice::OpenResult result = kept ? std::move(*kept) : OpenRegularFile(*device, name);
    lock.lock();
    deviceOpen = result.ok;
    const bool awaited = outcomeSerial == serial && outcome == OpenState::AwaitingOutput;
    if (result.ok) {
        outputWorks(lock);
        if (wantedSerial != serial || stopping)
            return;  // the next step closes it
        if (awaited)
            publish(serial, OpenState::Opened, {});
        // The file stands at its beginning: the play that lost its output starts again.
        if (wasPlaying)
            startPlay(lock);
    } else if (result.failure.outputLost) {
        scheduleRetry(lock, result.failure.text);
    } else {
        // The output is there, but the file no longer opens: a failure of the medium.
        retrying = false;
        failureText = result.failure.text;
        postCondition();
        if (wasPlaying) {
            playRunning = false;
            settle(kNoticeFailure);
        }
        if (awaited)
            publish(serial, OpenState::Failed, result.failure.text);
    }
}

MusicPlayer::MusicPlayer(std::shared_ptr<MediaDevice> device, FailureLog* failures, OutputRetry retry)
    : shared_(std::make_shared<Shared>(std::move(device), failures, retry, this))
{
}

MusicPlayer::MusicPlayer(MediaDevice* device, FailureLog* failures, OutputRetry retry)
    : MusicPlayer(device ? std::shared_ptr<MediaDevice>(device, [](MediaDevice*) {}) : nullptr, failures, retry)
{
    deviceBorrowed_ = device != nullptr;
}

MusicPlayer::~MusicPlayer()
{
    if (EndWorker(deviceBorrowed_ ? kBorrowedDeviceStopWaitBound : kWorkerStopWaitBound) || !deviceBorrowed_)
        return;
    std::fputs("lumivane: the music's worker did not end on a borrowed device\n", stderr);
    std::abort();
}

bool MusicPlayer::EndWorker(std::chrono::milliseconds bound)
{
    {
        // Nothing pending any more: a play cut short here posts no notice, and an end the
        // device reports meanwhile is dropped. Notices already posted die with this object.
        const std::lock_guard lock(shared_->mutex);
        shared_->receiver = nullptr;
        shared_->pendingPlay = false;
        shared_->stopping = true;
    }
    shared_->work.notify_all();
    if (!worker_.joinable())
        return !workerLeft_;
    bool ended = false;
    {
        std::unique_lock lock(shared_->mutex);
        ended = shared_->done.wait_for(lock, bound, [this] { return shared_->exited; });
    }
    if (ended) {
        worker_.join();
    } else {
        // Stuck in the kernel: it owns what it touches (see the class comment).
        worker_.detach();
        workerLeft_ = true;
    }
    return ended;
}

void MusicPlayer::Open()
{
    Shared& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (!s.device) {
        open_ = opening_ = false;
        failed_ = true;
        s.postCondition();
        throw MusicError(OpenErrorText({}));
    }
    StartWorker(worker_, [shared = shared_] { shared->run(); });
    s.settle(kNoticeAborted);
    const std::uint64_t serial = ++s.wantedSerial;
    s.wantedFile = musicFile;
    s.wantedPlay.reset();
    s.wantedPaused.reset();
    open_ = false;
    opening_ = true;
    failed_ = false;
    openSerial_ = serial;
    s.postCondition();
    s.work.notify_all();
    s.done.wait_for(lock, kOpenWaitBound, [&] { return s.outcomeSerial == serial; });
    lock.unlock();
    bool ok = false;
    std::string failure;
    if (takeOpenOutcome(serial, ok, failure) && !ok)
        throw MusicError(OpenErrorText(failure));
}

bool MusicPlayer::takeOpenOutcome(std::uint64_t serial, bool& ok, std::string& failure)
{
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->outcomeSerial != serial || shared_->outcome == Shared::OpenState::AwaitingOutput)
            return false;
        ok = shared_->outcome == Shared::OpenState::Opened;
        failure = shared_->outcomeText;
    }
    opening_ = false;
    open_ = ok;
    failed_ = !ok;
    return true;
}

void MusicPlayer::Play()
{
    if (!open_ && !opening_)
        throw MusicError("No MCI device open");
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->wantedPlay = Shared::PlayRequest{rewindAtEnd, shared_->noticeEpoch, gaplessLoop};
    }
    shared_->work.notify_all();
}

void MusicPlayer::Close()
{
    if (!open_ && !opening_)
        return;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->settle(kNoticeAborted);
        ++shared_->wantedSerial;
        shared_->wantedFile.reset();
        shared_->wantedPlay.reset();
        shared_->wantedPaused.reset();
        shared_->postCondition();
    }
    shared_->work.notify_all();
    open_ = opening_ = false;
    failed_ = false;
}

void MusicPlayer::Pause()
{
    if (!open_ && !opening_)
        return;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->wantedPaused = true;
    }
    shared_->work.notify_all();
}

void MusicPlayer::Resume()
{
    if (!open_ && !opening_)
        return;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->wantedPaused = false;
    }
    shared_->work.notify_all();
}

void MusicPlayer::RecreateNoticeHandle()
{
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->pendingPlay = false;
        ++shared_->noticeEpoch;
    }
    QCoreApplication::removePostedEvents(this, kNoticeEventType);
}

std::string MusicPlayer::ErrorMessage() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->failureText;
}

MusicCondition MusicPlayer::Condition() const
{
    using Kind = MusicCondition::Kind;
    if (failed_) {
        const std::string text = ErrorMessage();
        return {Kind::Failing, !text.empty() ? text : open_ ? "playback failed" : OpenErrorText(text)};
    }
    if (!open_ && !opening_)
        return {Kind::Off, {}};
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->outputLost)
            return {Kind::Failing, "sound output lost, trying again: " + OpenErrorText(shared_->outputLostReason)};
    }
    return {open_ ? Kind::Playing : Kind::Opening, {}};
}

void MusicPlayer::conditionChanged()
{
    if (onConditionChanged)
        onConditionChanged();
}

bool MusicPlayer::WaitUntilIdle(std::chrono::milliseconds bound)
{
    std::unique_lock lock(shared_->mutex);
    return shared_->done.wait_for(lock, bound, [this] { return !shared_->busy && !shared_->workDue(); });
}

void MusicPlayer::customEvent(QEvent* event)
{
    if (event->type() == kConditionEventType) {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->conditionPosted = false;
        }
        conditionChanged();
        return;
    }
    if (event->type() == kOpenOutcomeEventType) {
        bool ok = false;
        std::string failure;
        if (!opening_ || static_cast<OpenOutcomeEvent*>(event)->serial != openSerial_
            || !takeOpenOutcome(openSerial_, ok, failure))
            return;
        if (!ok && onOpenFailed)
            onOpenFailed(OpenErrorText(failure));
        conditionChanged();
        return;
    }
    if (event->type() != kNoticeEventType) {
        QObject::customEvent(event);
        return;
    }
    const bool failedBefore = failed_;
    switch (static_cast<NoticeEvent*>(event)->code) {
    case kNoticeSuccessful:
        lastOutcome_ = PlayOutcome::Completed;
        failed_ = false;
        break;
    case kNoticeSuperseded: lastOutcome_ = PlayOutcome::Superseded; break;
    case kNoticeAborted: lastOutcome_ = PlayOutcome::Aborted; break;
    case kNoticeFailure:
        lastOutcome_ = PlayOutcome::Failed;
        failed_ = true;
        break;
    default: break;
    }
    if (onPlayEnded)
        onPlayEnded();
    if (failed_ != failedBefore)
        conditionChanged();
}

} // namespace lumivane
