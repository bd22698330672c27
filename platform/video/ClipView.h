#pragma once
// The widget a clip's frames are drawn in: it holds the latest frame and draws it at its
// own bounds, unscaled when the frame has the widget's size in device pixels (the player
// scales to it), stretched otherwise. With no frame it draws nothing.
#include <QImage>
#include <QWidget>
#include <cstdint>

namespace lumivane {

class ClipView : public QWidget {
public:
    explicit ClipView(QWidget* parent = nullptr);

    // Holds frame in place of the one before (which is let go) and repaints.
    void SetFrame(QImage frame);
    // Lets the frame go.
    void Clear();
    const QImage& Frame() const { return frame_; }

    // What painting frames cost on the GUI thread since the last TakePaintStats.
    struct PaintStats {
        std::int64_t paints = 0;
        std::int64_t paintNs = 0;
    };
    PaintStats TakePaintStats();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
    PaintStats stats_;
};

} // namespace lumivane
