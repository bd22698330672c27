#include "PictureView.h"

#include "SlideLayout.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QScreen>

namespace lumivane {

namespace {

const QEvent::Type kSendRequestEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
const QEvent::Type kReadAgainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

PictureView::PictureView(QWidget* parent) : QWidget(parent), worker_(std::make_unique<PicturePrefetcher>())
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);
}

// The worker touches nothing of the view, but it is stopped first all the same, before
// the pictures it may hand back go.
PictureView::~PictureView() { worker_.reset(); }

QSize PictureView::screenArea() const
{
    const QScreen* s = screen();
    if (s == nullptr)
        return QSize(1920, 1080);
    const qreal ratio = s->devicePixelRatio();
    return QSize(qRound(s->geometry().width() * ratio), qRound(s->geometry().height() * ratio));
}

void PictureView::LoadFromFile(const std::string& path)
{
    const QSize area = screenArea();
    lastLoadNote_.clear();
    PicturePrefetcher::Loaded loaded = worker_->Load(path, area, &lastLoadStamp_);
    if (loaded.wasPrepared)
        ++preparedPicturesUsed_;
    else
        ++filesDecodedHere_;
    std::optional<HeldFile> file;
    if (lastLoadStamp_)
        file = HeldFile{path, *lastLoadStamp_, area};
    // Nothing below throws: the old picture is replaced only by a complete new one.
    heldFile_ = std::move(file);
    hold(std::move(loaded.prepared));
}

bool PictureView::ReadAgainForScreen()
{
    const QSize area = screenArea();
    if (!heldFile_ || heldFile_->area == area)
        return false;
    try {
        std::optional<FileStamp> seen;
        PicturePrefetcher::Loaded loaded = worker_->Load(heldFile_->path, area, &seen);
        if (seen != heldFile_->stamp)
            return false;
        heldFile_->area = area;
        ++filesReadAgain_;
        hold(std::move(loaded.prepared));
        return true;
    } catch (const std::exception&) {
        // Not read, or no answer in time: the picture on show stays as it is.
        return false;
    }
}

void PictureView::ReadAgainForScreenLater()
{
    if (readAgainPosted_)
        return;
    readAgainPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kReadAgainEvent), Qt::LowEventPriority);
}

void PictureView::hold(PreparedPicture prepared)
{
    image_ = std::move(prepared.picture.pixels);
    preparedDisplay_ = std::move(prepared.display);
    pictureWidth_ = prepared.picture.width;
    pictureHeight_ = prepared.picture.height;
    lastLoadNote_ = std::move(prepared.picture.note);
    display_ = QImage();
    update();
}

void PictureView::PrepareFile(const std::string& path, PicturePrefetcher::DisplaySizeFn displaySize)
{
    if (!decodeAhead_)
        return;
    std::vector<PicturePrefetcher::Ahead> files;
    files.push_back(PicturePrefetcher::Ahead{path, screenArea(), std::move(displaySize)});
    requestLater(std::move(files));
}

void PictureView::PrepareFilesFitted(const std::vector<std::string>& paths, int areaWidth, int areaHeight)
{
    if (!decodeAhead_)
        return;
    const SlideBounds current{x(), y(), width(), height()};
    const qreal ratio = devicePixelRatioF();
    const auto drawnSize = [=](int pictureWidth, int pictureHeight) {
        const FitResult fit = FitBounds(areaWidth, areaHeight, pictureWidth, pictureHeight, current);
        if (fit.stoppedEarly)
            return QSize();
        return QSize(qRound(fit.bounds.width * ratio), qRound(fit.bounds.height * ratio));
    };
    std::vector<PicturePrefetcher::Ahead> files;
    for (const std::string& path : paths)
        files.push_back(PicturePrefetcher::Ahead{path, screenArea(), drawnSize});
    requestLater(std::move(files));
}

void PictureView::requestLater(std::vector<PicturePrefetcher::Ahead> files)
{
    request_ = std::move(files);
    if (requestPosted_)
        return;
    // Qt posts a window's repaint at this same low priority, and events of one priority
    // come in the order they were posted: a picture loaded before this request is painted
    // and on its way to the screen first.
    requestPosted_ = true;
    QCoreApplication::postEvent(this, new QEvent(kSendRequestEvent), Qt::LowEventPriority);
}

void PictureView::sendRequest()
{
    if (!request_)
        return;
    std::vector<PicturePrefetcher::Ahead> files = std::move(*request_);
    request_.reset();
    worker_->Request(std::move(files));
}

bool PictureView::event(QEvent* event)
{
    if (event->type() == kReadAgainEvent) {
        readAgainPosted_ = false;
        ReadAgainForScreen();
        return true;
    }
    if (event->type() != kSendRequestEvent)
        return QWidget::event(event);
    requestPosted_ = false;
    sendRequest();
    return true;
}

void PictureView::SetDecodeAhead(bool on, std::chrono::milliseconds settleTime)
{
    worker_.reset();
    worker_ = std::make_unique<PicturePrefetcher>(settleTime);
    decodeAhead_ = on;
    request_.reset();
}

void PictureView::WaitForPrepared()
{
    sendRequest();
    worker_->WaitUntilIdle();
}

void PictureView::SetPicture(QImage image)
{
    heldFile_.reset();
    image_ = std::move(image);
    preparedDisplay_ = QImage();
    pictureWidth_ = image_.width();
    pictureHeight_ = image_.height();
    display_ = QImage();
    update();
}

const QImage& PictureView::DisplayImage()
{
    const qreal ratio = devicePixelRatioF();
    const QSize target(qRound(width() * ratio), qRound(height() * ratio));
    if (display_.size() != target && !image_.isNull() && !target.isEmpty()) {
        // Shared, never copied, when the held picture or the one made ahead has that size.
        if (preparedDisplay_.size() == target)
            display_ = std::move(preparedDisplay_);
        else
            display_ = ScaleForDisplay(image_, target);
        preparedDisplay_ = QImage();
        display_.setDevicePixelRatio(ratio);
    }
    return display_;
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QImage& image = DisplayImage();
    // An image in the backing store's own format, unscaled: a copy of rows.
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

} // namespace lumivane
