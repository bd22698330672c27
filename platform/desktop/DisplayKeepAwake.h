#pragma once
// Keeps the display awake while the show is on screen, and gives that back at the end.
//
//  - On X11: the screen saver and the DPMS timers are suspended through the program's own
//    X connection (XScreenSaverSuspend). The server ties the suspension to that
//    connection, so it ends with the program however the program ends.
//  - Where a session bus exists (GNOME, KDE, Xfce, also under Wayland):
//    org.freedesktop.ScreenSaver.Inhibit with the application name and a reason, and
//    UnInhibit with its cookie at the end. Desktops also drop the inhibition when the
//    program's bus connection goes. No session bus, or no such service: nothing.
//  - On Wayland, where the compositor offers the idle-inhibit protocol (wlroots
//    compositors such as sway, labwc and wayfire, whose idle daemons honour nothing
//    else): an inhibitor on the show window's surface while it is shown
//    (WaylandIdleInhibitor).
//
// Nothing is written anywhere and no setting of the machine is changed. Create it on the
// GUI thread while the application object lives, and destroy it before that goes.
#include "WaylandIdleInhibitor.h"

#include <QString>
#include <memory>

namespace lumivane {

class DisplayKeepAwake {
public:
    // How long the end waits for the desktop to take the UnInhibit, and the Inhibit's
    // answer at most.
    static constexpr int kBusTimeoutMs = 2000;

    // Starts keeping the display awake at once; on Wayland while window is shown.
    DisplayKeepAwake(const QString& applicationName, const QString& reason, QWidget* window = nullptr);
    ~DisplayKeepAwake();
    DisplayKeepAwake(const DisplayKeepAwake&) = delete;
    DisplayKeepAwake& operator=(const DisplayKeepAwake&) = delete;

private:
    struct X11;
    struct Session;
    std::unique_ptr<X11> x11_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<WaylandIdleInhibitor> wayland_;
};

} // namespace lumivane
