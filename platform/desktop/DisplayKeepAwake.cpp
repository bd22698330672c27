#include "DisplayKeepAwake.h"

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// Xlib's macros would clash with names used below.
#undef Bool
#undef None
#undef Status

namespace lumivane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

struct DisplayKeepAwake::X11 {
    Display* display = nullptr;
};

struct DisplayKeepAwake::Session {
    QDBusPendingCall inhibit;
    explicit Session(QDBusPendingCall call) : inhibit(std::move(call)) {}
};

DisplayKeepAwake::DisplayKeepAwake(const QString& applicationName, const QString& reason)
    : applicationName_(applicationName), reason_(reason)
{
    Take();
}

DisplayKeepAwake::~DisplayKeepAwake() { release(UnInhibitWait::Answer); }

void DisplayKeepAwake::Take()
{
    if (held_)
        return;
    held_ = true;
    if (window_)
        wayland_ = std::make_unique<WaylandIdleInhibitor>(window_);

    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        Display* display = x11->display();
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // Suspending came with version 1.1 of the extension.
        if (display && XScreenSaverQueryExtension(display, &eventBase, &errorBase)
            && XScreenSaverQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 1))) {
            XScreenSaverSuspend(display, True);
            XFlush(display);
            x11_ = std::make_unique<X11>();
            x11_->display = display;
        }
    }

    // Without a bus libdbus would start one of its own for the X display (dbus-launch),
    // which would outlive the program.
    if (SessionBusReachable()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
            call << applicationName_ << reason_;
            // Not waited for: a desktop without the service answers with an error, one
            // that is slow to start it must not hold up the show.
            session_ = std::make_unique<Session>(bus.asyncCall(call, kBusTimeoutMs));
        }
    }
}

void DisplayKeepAwake::SetWindow(QWidget* window)
{
    window_ = window;
    wayland_.reset();
    if (held_ && window_)
        wayland_ = std::make_unique<WaylandIdleInhibitor>(window_);
}

void DisplayKeepAwake::Release() { release(UnInhibitWait::None); }

void DisplayKeepAwake::release(UnInhibitWait wait)
{
    if (!held_)
        return;
    held_ = false;
    wayland_.reset();
    if (x11_) {
        XScreenSaverSuspend(x11_->display, False);
        XFlush(x11_->display);
        x11_.reset();
    }
    if (session_) {
        // The answer is due within kBusTimeoutMs of the call in any case.
        session_->inhibit.waitForFinished();
        const QDBusPendingReply<uint> reply(session_->inhibit);
        session_.reset();
        if (reply.isValid()) {
            QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
            call << reply.value();
            // Messages on one connection arrive in order: a later Inhibit cannot overtake it.
            if (wait == UnInhibitWait::Answer)
                QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMs);
            else
                QDBusConnection::sessionBus().asyncCall(call, kBusTimeoutMs);
        }
    }
}

} // namespace lumivane
