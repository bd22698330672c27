#pragma once
// Switches the Wayland output that shows a window off and on through the wlr
// output-power-management protocol (zwlr_output_power_manager_v1: sway, wayfire, labwc,
// Hyprland). Off asks the compositor to turn the window's output off; On turns that
// output on again, and checks a moment later that the compositor says it is on (its
// power object's mode event): if not, it asks once more, and then tells that the output
// stayed off. A compositor's refusal (the failed event) is told once; the power object
// is dropped then and made anew at the next request.
//
// The compositor's answers come on an event queue of this object's own, read for a few
// seconds after each request, so nothing here waits on the compositor.
//
// The Wayland backend (WaylandDisplayBackend) switches the display with it. Create it with
// Make on the GUI thread while the application object lives; nothing (a null pointer) off
// Wayland or where the compositor does not offer the protocol.
#include "DisplayBackend.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>

namespace lumivane {

class WaylandOutputPower final : public QObject {
public:
    static constexpr int kCheckDelayMs = 2000;  // from asking for on to the check
    static constexpr int kListenMs = 3000;      // answers are read this long after a request

    static std::unique_ptr<WaylandOutputPower> Make(NoteSink note);
    ~WaylandOutputPower() override;
    WaylandOutputPower(const WaylandOutputPower&) = delete;
    WaylandOutputPower& operator=(const WaylandOutputPower&) = delete;

    // The window whose output is switched; none: nothing is switched.
    void SetWindow(QWidget* window);
    void Off();
    void On();

private:
    struct Protocol;
    WaylandOutputPower(std::unique_ptr<Protocol> protocol, NoteSink note);
    // Reads the compositor's answers that have come.
    void readAnswers();
    void listen();
    // The power object of the window's output, made when needed; false without one.
    bool powerForWindow();
    void setMode(bool on);
    void check();

    std::unique_ptr<Protocol> protocol_;
    NoteSink note_;
    QPointer<QWidget> window_;
    QTimer readTimer_;
    QTimer checkTimer_;
    qint64 listenUntilMs_ = 0;
    bool turnedOff_ = false;
    bool retried_ = false;
    bool toldFailed_ = false;
    bool toldStayedOff_ = false;
};

} // namespace lumivane
