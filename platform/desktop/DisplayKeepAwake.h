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
//    else): an inhibitor on the show window's surface while it is shown (SetWindow,
//    WaylandIdleInhibitor).
//
// Nothing is written anywhere and no setting of the machine is changed. Create it on the
// GUI thread while the application object lives, and destroy it before that goes. While
// the show is closed the hold is given back (Release) and taken again at opening (Take).
#include "WaylandIdleInhibitor.h"

#include <QPointer>
#include <QString>
#include <memory>

namespace lumivane {

class DisplayKeepAwake {
public:
    // How long the end waits for the desktop to take the UnInhibit, and the Inhibit's
    // answer at most.
    static constexpr int kBusTimeoutMs = 2000;

    // Starts keeping the display awake at once.
    DisplayKeepAwake(const QString& applicationName, const QString& reason);
    // Releases what is still held; waits for the desktop's answers, kBusTimeoutMs at most
    // each, so that the UnInhibit has gone out before the program ends.
    ~DisplayKeepAwake();
    DisplayKeepAwake(const DisplayKeepAwake&) = delete;
    DisplayKeepAwake& operator=(const DisplayKeepAwake&) = delete;

    // Lets the display sleep again: the screen saver's suspension ended, the session's
    // inhibition given back, the Wayland inhibitor destroyed. Waits at most kBusTimeoutMs, only for an Inhibit still
    // unanswered, whose cookie the UnInhibit needs; the UnInhibit itself is not waited
    // for. Nothing when not held.
    void Release();
    // Keeps the display awake again, as at construction. Nothing when held.
    void Take();
    // The show window, whose Wayland surface holds the idle inhibitor while the hold is
    // taken and the window is shown; none: no inhibitor.
    void SetWindow(QWidget* window);

private:
    enum class UnInhibitWait { Answer, None };
    void release(UnInhibitWait wait);

    struct X11;
    struct Session;
    QString applicationName_;
    QString reason_;
    QPointer<QWidget> window_;
    bool held_ = false;
    std::unique_ptr<X11> x11_;
    std::unique_ptr<Session> session_;
    std::unique_ptr<WaylandIdleInhibitor> wayland_;
};

} // namespace lumivane
