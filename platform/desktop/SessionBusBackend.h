#pragma once
// The desktop on the session bus (GNOME, KDE, Xfce, also under Wayland): keeping awake is
// org.freedesktop.ScreenSaver.Inhibit with the application name and a reason, and
// UnInhibit with its cookie to release it. Desktops also drop the inhibition when the
// program's bus connection goes. No session bus, or no such service: nothing. Nothing of
// the display's power goes over the bus.
#include "DisplayBackend.h"

#include <QDBusPendingCall>
#include <QString>

#include <optional>

namespace lumivane {

class SessionBusBackend final : public DisplayBackend {
public:
    // How long the end waits for the desktop to take the UnInhibit, and the Inhibit's
    // answer at most.
    static constexpr int kBusTimeoutMs = 2000;

    SessionBusBackend(const QString& applicationName, const QString& reason)
        : applicationName_(applicationName), reason_(reason)
    {
    }
    // Releases what is still held, and waits for the desktop's answers, kBusTimeoutMs at
    // most each, so that the UnInhibit has gone out before the program ends.
    ~SessionBusBackend() override;
    SessionBusBackend(const SessionBusBackend&) = delete;
    SessionBusBackend& operator=(const SessionBusBackend&) = delete;

    void HoldAwake() override;
    // Waits at most kBusTimeoutMs, only for an Inhibit still unanswered, whose cookie the
    // UnInhibit needs; the UnInhibit itself is not waited for.
    void ReleaseAwake() override { release(UnInhibitWait::None); }

private:
    enum class UnInhibitWait { Answer, None };
    void release(UnInhibitWait wait);

    QString applicationName_;
    QString reason_;
    bool held_ = false;
    std::optional<QDBusPendingCall> inhibit_;  // the Inhibit sent for the hold, if one was
};

} // namespace lumivane
