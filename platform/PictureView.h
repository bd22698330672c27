#pragma once
// A picture control that draws its picture stretched to exactly its own bounds. With
// no picture it draws nothing, so whatever lies under it stays visible.
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace lumivane {

class PictureView : public QWidget {
public:
    explicit PictureView(QWidget* parent = nullptr);

    // The control's own integer slot (the slide view keeps the slide cursor in it).
    std::int32_t Tag = 0;

    // Size of the held picture in pixels; both 0 while it holds none.
    int PictureWidth() const { return pictureWidth_; }
    int PictureHeight() const { return pictureHeight_; }
    bool HasPicture() const { return pictureWidth_ > 0 || pictureHeight_ > 0; }

    // Replaces the held picture.
    void SetPicture(QImage image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
};

} // namespace lumivane
