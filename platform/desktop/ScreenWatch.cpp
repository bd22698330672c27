/*
 * Turns Qt's scattered screen signals and window events into single reports of a changed state.
 * They all end in checkLater(), which keeps at most one check() waiting in the event loop. check()
 * reads the widget's screen afresh, moves the geometry connection to it and calls the handler only
 * if the result differs from state_. The constructor fills state_ without calling the handler, so
 * the owner reads the first state itself.
 */
#include "ScreenWatch.h"

#include "X11OutputRefresh.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

namespace lumivane {

ScreenState StateOfScreen(const QScreen* screen)
{
    // A platform left without monitors may keep a stand-in screen of no size.
    if (screen == nullptr || screen->geometry().isEmpty())
        return ScreenState{};
    ScreenState state;
    state.name = screen->name();
    state.geometry = screen->geometry();
    state.scale = screen->devicePixelRatio();
    // Each side is rounded, since a fractional scale need not give whole pixels: 1366x768 at 1.25
    // is 1707.5 by 960, kept as 1708x960.
    state.devicePixels = QSize(qRound(state.geometry.width() * state.scale), qRound(state.geometry.height() * state.scale));
    return state;
}

std::string ScreenReport(const ScreenState& state)
{
    if (!state.Usable())
        return "no screen";
    const std::string name = state.name.isEmpty() ? std::string("(unnamed)") : state.name.toStdString();
    return "screen " + name + " " + std::to_string(state.devicePixels.width()) + "x"
        + std::to_string(state.devicePixels.height()) + " scale " + QString::number(state.scale, 'g', 4).toStdString();
}

ScreenWatch::ScreenWatch(QWidget* window, Handler changed)
    : window_(window), changed_(std::move(changed)), outputRefresh_(std::make_unique<X11OutputRefresh>())
{
    const auto later = [this] { checkLater(); };
    connect(qGuiApp, &QGuiApplication::screenAdded, this, later);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, later);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, later);
    // Qt tells the window's widgets when the native window is on another screen or its
    // scale changed; a new native window is shown on the screen the widget names.
    window_->installEventFilter(this);
    QScreen* screen = window_->screen();
    watchScreen(screen);
    state_ = StateOfScreen(screen);
}

ScreenWatch::~ScreenWatch()
{
    if (window_)
        window_->removeEventFilter(this);
}

void ScreenWatch::watchScreen(QScreen* screen)
{
    // A null screen goes on past this test, so the old connection is dropped and none is made.
    if (screen == screen_ && screen != nullptr)
        return;
    disconnect(geometryConnection_);
    screen_ = screen;
    if (screen)
        geometryConnection_ = connect(screen, &QScreen::geometryChanged, this, [this] { checkLater(); });
}

bool ScreenWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && (event->type() == QEvent::ScreenChangeInternal || event->type() == QEvent::Show)) {
        if (QWindow* handle = window_->windowHandle()) {
            // Both events can come repeatedly for one native window; without this, each would add
            // one more connection.
            disconnect(windowScreenConnection_);
            windowScreenConnection_ = connect(handle, &QWindow::screenChanged, this, [this] { checkLater(); });
        }
        checkLater();
    }
    return false;
}

void ScreenWatch::checkLater()
{
    if (checkPosted_)
        return;
    checkPosted_ = true;
    QMetaObject::invokeMethod(this, [this] { check(); }, Qt::QueuedConnection);
}

void ScreenWatch::check()
{
    // Cleared before the handler runs, so that a change the handler itself causes posts a new
    // check.
    checkPosted_ = false;
    if (!window_)
        return;
    QScreen* screen = window_->screen();
    watchScreen(screen);
    const ScreenState now = StateOfScreen(screen);
    if (now == state_)
        return;
    // Stored first, so that State() already agrees with what the handler is told.
    state_ = now;
    changed_(state_);
}

} // namespace lumivane
