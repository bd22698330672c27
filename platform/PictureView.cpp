/*
 * Holds a decoded picture and paints it stretched over the widget. LoadFromFile and SetPicture
 * replace the held image and clear the cached pixmap; the next paint, through DisplayPixmap,
 * resamples the image for the current size and keeps the result.
 */
#include "PictureView.h"

#include <QPainter>
#include <QScreen>

namespace lumivane {

PictureView::PictureView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);
}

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
    LoadedPicture picture = loader_.Load(path, screenArea());
    // Nothing below throws: the old picture is replaced only by a complete new one.
    image_ = std::move(picture.pixels);
    pictureWidth_ = picture.width;
    pictureHeight_ = picture.height;
    // Clearing the cache forces a resample: a new picture at an unchanged widget size would
    // otherwise keep showing the old pixmap.
    display_ = QPixmap();
    update();
}

void PictureView::SetPicture(QImage image)
{
    image_ = std::move(image);
    pictureWidth_ = image_.width();
    pictureHeight_ = image_.height();
    display_ = QPixmap();
    update();
}

const QPixmap& PictureView::DisplayPixmap()
{
    const qreal ratio = devicePixelRatioF();
    const QSize target(qRound(width() * ratio), qRound(height() * ratio));
    // Sizes are compared in device pixels: a 400 by 300 widget at ratio 1.5 needs 600 by 450.
    if (display_.size() != target && !image_.isNull() && !target.isEmpty()) {
        display_ = QPixmap::fromImage(ScaleForDisplay(image_, target));
        display_.setDevicePixelRatio(ratio);
    }
    return display_;
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    const QPixmap& pixmap = DisplayPixmap();
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap);
}

} // namespace lumivane
