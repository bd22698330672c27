#pragma once
// One way of the system to keep the display awake and to switch it off and on: the X
// server (X11DisplayBackend), the Wayland compositor (WaylandDisplayBackend), the desktop
// on the session bus (SessionBusBackend), the TV over HDMI-CEC (CecDisplayBackend). The
// display service (DesktopDisplaySleep) holds a list of them and asks each in turn; a
// backend does what its system offers and nothing for the rest.
//
// Each call returns without waiting on the system beyond a short bound: a backend whose
// answers take long (the compositor's, the TV's) reads them later or on a worker of its
// own. Everything is called on the GUI thread.
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace lumivane {

// Where a backend tells its lines ("display power: ..."), from whichever thread it runs
// the work on; none: nothing is told.
using NoteSink = std::function<void(const std::string&)>;

inline void Tell(const NoteSink& note, const std::string& text)
{
    if (note)
        note(text);
}

// What a backend switches the display with, and what it looked for and did not find,
// for the display power's line at start: "X11 DPMS", "no HDMI-CEC adapter".
struct PowerMeans {
    std::vector<std::string> used;
    std::vector<std::string> missing;
};

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    // What it found when it was made.
    virtual PowerMeans Means() const { return {}; }
    // The show window, for a backend that works on the window's surface or output; none:
    // nothing of the window.
    virtual void SetWindow(QWidget*) {}
    // Keeps the display from blanking, dimming or locking; nothing more when held.
    virtual void HoldAwake() {}
    // Lets the display sleep again; nothing when not held.
    virtual void ReleaseAwake() {}
    // Switches the display off; nothing more when already off by this.
    virtual void Off() {}
    // Switches on what Off switched off, then checks after waking that the display is on,
    // asks once more where it is not, and tells what stayed off. The check runs at the
    // backend's own pace (at once for the X server, seconds later for the compositor and
    // the TV); nothing is checked when Off did not switch the display off.
    virtual void On() {}
};

} // namespace lumivane
