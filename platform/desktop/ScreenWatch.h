#pragma once
// Watches the screen a window is on, for a window that has to cover it. Tells when the
// window's screen changes geometry or scale (another resolution, the screen turned), when
// the window is on another screen (its own went away, or it was moved), and when it is
// left without a usable screen (the last monitor pulled: no screen, or a stand-in of no
// size) and when it has one again.
//
// The handler runs on the GUI thread, from the event loop, once for each change of the
// state: signals that come together (a screen removed, the window moved, the new screen's
// geometry) are told once, as the state they leave behind. The window's native window may
// be made anew (a change of window flags): the watch follows the widget. On X11 it has
// the server bring its outputs up to date after a change of size (X11OutputRefresh).
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

namespace lumivane {

struct ScreenState {
    QString name;          // the screen's name as the platform gives it (an output: "HDMI-1")
    QRect geometry;        // in the desktop's logical pixels; empty when there is no usable screen
    QSize devicePixels;    // geometry's size in device pixels
    qreal scale = 0;       // device pixels per logical pixel; 0 when there is no usable screen

    bool Usable() const { return !geometry.isEmpty(); }
    bool operator==(const ScreenState&) const = default;
};

// The state of screen, which may be null.
ScreenState StateOfScreen(const QScreen* screen);

// What the operator is told of the state (FailureLog::Note): "screen HDMI-1 1920x1080
// scale 1.5", the size in device pixels; or "no screen".
std::string ScreenReport(const ScreenState& state);

class X11OutputRefresh;

class ScreenWatch final : public QObject {
public:
    using Handler = std::function<void(const ScreenState&)>;

    // Watches window's screen from now on; the first state is the one it has now.
    ScreenWatch(QWidget* window, Handler changed);
    ~ScreenWatch() override;
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    const ScreenState& State() const { return state_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Looks again at the window's screen once control is back in the event loop.
    void checkLater();
    void check();
    void watchScreen(QScreen* screen);

    QPointer<QWidget> window_;
    Handler changed_;
    std::unique_ptr<X11OutputRefresh> outputRefresh_;
    QPointer<QScreen> screen_;
    QMetaObject::Connection geometryConnection_;
    QMetaObject::Connection windowScreenConnection_;
    ScreenState state_;
    bool checkPosted_ = false;
};

} // namespace lumivane
