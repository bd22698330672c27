#pragma once
// A picture control that draws its picture stretched to exactly its own bounds. With
// no picture it draws nothing, so whatever lies under it stays visible.
//
// The picture is held at about screen size (see PictureLoader) and resampled once for
// the control's current size; that resampled pixmap is kept, so a repaint at the same
// size is a plain copy.
#include "PictureLoader.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <string>

namespace lumivane {

class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent = nullptr);

    // The control's own integer slot (the slide view keeps the slide cursor in it).
    std::int32_t Tag = 0;

    // Size of the held picture in pixels, upright; both 0 while it holds none.
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    bool HasPicture() const { return pictureWidth_ > 0 || pictureHeight_ > 0; }

    // Loads the picture file at path (PictureLoader) in place of the held one. Throws
    // EPictureError, and then the held picture stays exactly as it was.
    void LoadFromFile(const std::string& path);
    // Replaces the held picture with an image shown at its own size.
    void SetPicture(QImage image);

    // The pixels held for the picture (upright, possibly smaller than the picture).
    const QImage& Pixels() const { return image_; }
    // The resampled pixmap for the current size, made now if not yet there; what a
    // repaint copies to the screen.
    const QPixmap& DisplayPixmap();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The largest area a picture can be shown in: the screen, in device pixels.
    QSize screenArea() const;

    PictureLoader loader_;
    QImage image_;
    QPixmap display_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

} // namespace lumivane
