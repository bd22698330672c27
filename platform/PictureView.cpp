#include "PictureView.h"

#include <QPainter>

namespace lumivane {

PictureView::PictureView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setAutoFillBackground(false);
}

void PictureView::SetPicture(QImage image)
{
    image_ = std::move(image);
    pictureWidth_ = image_.width();
    pictureHeight_ = image_.height();
    update();
}

void PictureView::paintEvent(QPaintEvent*)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
}

} // namespace lumivane
