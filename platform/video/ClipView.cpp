#include "ClipView.h"

#include <QPainter>
#include <chrono>
#include <utility>

namespace lumivane {

ClipView::ClipView(QWidget* parent) : QWidget(parent)
{
    // Every pixel is drawn by the frame: nothing to clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
}

void ClipView::SetFrame(QImage frame)
{
    frame_ = std::move(frame);
    update();
}

void ClipView::Clear() { frame_ = QImage(); }

ClipView::PaintStats ClipView::TakePaintStats()
{
    const PaintStats taken = stats_;
    stats_ = {};
    return taken;
}

void ClipView::paintEvent(QPaintEvent*)
{
    if (frame_.isNull() || width() <= 0 || height() <= 0)
        return;
    const auto began = std::chrono::steady_clock::now();
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    // At the frame's own size in device pixels this is a copy of rows into the backing
    // store. The frame is drawn as const, so the buffer it wraps is never detached.
    if (qRound(width() * ratio) != frame_.width() || qRound(height() * ratio) != frame_.height())
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(rect()), std::as_const(frame_), QRectF(frame_.rect()));
    ++stats_.paints;
    stats_.paintNs +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
}

} // namespace lumivane
