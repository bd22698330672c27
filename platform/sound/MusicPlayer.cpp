#include "MusicPlayer.h"

#include "Errors.h"

#include <QCoreApplication>
#include <QEvent>

#include <sys/stat.h>

namespace lumivane {

namespace {

const QEvent::Type kNoticeEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class NoticeEvent final : public QEvent {
public:
    explicit NoticeEvent(int code) : QEvent(kNoticeEventType), code(code) {}
    const int code;
};

} // namespace

MusicPlayer::MusicPlayer(MediaDevice* device) : device_(device)
{
    if (device_)
        device_->SetEndHandler([this](int code) { settlePendingPlay(code); });
}

MusicPlayer::~MusicPlayer()
{
    {
        // Nothing pending any more: a play cut short here posts no notice, and an end the
        // device reports meanwhile is dropped. Notices already posted die with this object.
        std::lock_guard lock(mutex_);
        pendingPlay_ = false;
    }
    if (device_) {
        if (open_)
            device_->Close();
        device_->SetEndHandler({});
    }
}

void MusicPlayer::settlePendingPlay(int code)
{
    std::lock_guard lock(mutex_);
    if (!pendingPlay_)
        return;
    pendingPlay_ = false;
    QCoreApplication::postEvent(this, new NoticeEvent(code));
}

void MusicPlayer::Open()
{
    if (open_)
        Close();
    // A pipe or a device is no music file, and the media layer would wait on it when it
    // opens it and again when it closes it: it fails here, as a missing file fails there.
    struct stat st {};
    if (::stat(FileName.c_str(), &st) == 0
        && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        throw MusicError("Not a regular file");
    MediaDevice::OpenResult result;
    if (device_)
        result = device_->Open(FileName);
    if (!result.ok)
        throw MusicError(result.errorText.empty() ? "Unknown error code" : result.errorText);
    open_ = true;
}

void MusicPlayer::Close()
{
    if (!open_)
        return;
    settlePendingPlay(kNoticeAborted);
    device_->Close();
    open_ = false;
}

void MusicPlayer::Play()
{
    if (!open_)
        throw MusicError("No MCI device open");
    if (AutoRewind && device_->PositionMs() == device_->LengthMs())
        device_->SeekToStart();
    settlePendingPlay(kNoticeSuperseded);
    {
        // Armed before the request, so an end reported while it runs belongs to it.
        std::lock_guard lock(mutex_);
        pendingPlay_ = true;
    }
    if (!device_->Play()) {
        std::lock_guard lock(mutex_);
        pendingPlay_ = false;
    }
}

void MusicPlayer::RecreateNoticeHandle()
{
    std::lock_guard lock(mutex_);
    pendingPlay_ = false;
    QCoreApplication::removePostedEvents(this, kNoticeEventType);
}

void MusicPlayer::customEvent(QEvent* event)
{
    if (event->type() != kNoticeEventType) {
        QObject::customEvent(event);
        return;
    }
    switch (static_cast<NoticeEvent*>(event)->code) {
    case kNoticeSuccessful: notifyValue_ = PlayOutcome::Completed; break;
    case kNoticeSuperseded: notifyValue_ = PlayOutcome::Superseded; break;
    case kNoticeAborted: notifyValue_ = PlayOutcome::Aborted; break;
    case kNoticeFailure: notifyValue_ = PlayOutcome::Failed; break;
    default: break;
    }
    if (OnNotify)
        OnNotify();
}

} // namespace lumivane
