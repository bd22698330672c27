#include "SessionBusBackend.h"

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>

namespace lumivane {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

} // namespace

SessionBusBackend::~SessionBusBackend() { release(UnInhibitWait::Answer); }

void SessionBusBackend::HoldAwake()
{
    if (held_)
        return;
    held_ = true;
    // Without a bus libdbus would start one of its own for the X display (dbus-launch),
    // which would outlive the program.
    if (!SessionBusReachable())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << applicationName_ << reason_;
    // Not waited for: a desktop without the service answers with an error, one that is
    // slow to start it must not hold up the show.
    inhibit_ = bus.asyncCall(call, kBusTimeoutMs);
}

void SessionBusBackend::release(UnInhibitWait wait)
{
    if (!held_)
        return;
    held_ = false;
    if (!inhibit_)
        return;
    // The answer is due within kBusTimeoutMs of the call in any case.
    inhibit_->waitForFinished();
    const QDBusPendingReply<uint> reply(*inhibit_);
    inhibit_.reset();
    if (!reply.isValid())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << reply.value();
    // Messages on one connection arrive in order: a later Inhibit cannot overtake it.
    if (wait == UnInhibitWait::Answer)
        QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMs);
    else
        QDBusConnection::sessionBus().asyncCall(call, kBusTimeoutMs);
}

} // namespace lumivane
