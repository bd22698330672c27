#pragma once
// Turns the display off at closing and on at opening, through every means the system
// offers, each used where present:
//   - X11: DPMS (DPMSForceLevel) on the program's own X connection, where the X server
//     has the extension; on again also ends the X screen saver if it came on meanwhile;
//   - Wayland: the output that shows the window, through the wlr output-power-management
//     protocol (WaylandOutputPower), where the compositor offers it;
//   - HDMI-CEC: the TV behind each /dev/cec* adapter (CecDisplayPower), unless the
//     settings turn CEC off. The adapters are looked for again at each Off and On: one
//     that went away (a USB adapter unplugged) is dropped, and one that is new, or back,
//     is opened and used from then on; each of these is told.
// What is used is told once at start ("display power: ..."). After On each means checks
// that the display is on, tries once more, and tells what stayed off; nothing of that
// waits on the GUI thread (CEC runs on a worker of its own).
//
// A forced DPMS level needs DPMS enabled: when the user has disabled it, Off enables it
// for the while and On disables it again, so the server's settings are as they were once
// the display is on. Input wakes a display the server turned off; that is not fought.
// Create it on the GUI thread while the application object lives.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumivane {

class CecAdapters;
class CecDisplayPower;
class WaylandOutputPower;

class DisplayPower {
public:
    using NoteSink = std::function<void(const std::string&)>;
    struct Options {
        bool cec = true;  // switch TVs over HDMI-CEC where an adapter is found
        NoteSink note;    // the start-up line and what failed; none: nothing is told
        // Where the CEC adapters are found; none: the system's /dev/cec* (for tests).
        std::shared_ptr<CecAdapters> cecAdapters;
    };

    explicit DisplayPower(Options options);
    DisplayPower() : DisplayPower(Options{}) {}
    // Turns the display on again (X11, Wayland) if this turned it off.
    ~DisplayPower();
    DisplayPower(const DisplayPower&) = delete;
    DisplayPower& operator=(const DisplayPower&) = delete;

    // The window whose output is switched on Wayland; none before it is set.
    void SetWindow(QWidget* window);
    // What is used, as told at start: "X11 DPMS, HDMI-CEC on /dev/cec0", or "none (...)".
    const std::string& Means() const { return means_; }

    // Forces the display off. Nothing more when already off by this.
    void Off();
    // Forces the display on if Off turned it off, and on X11 ends the screen saver if it
    // is on and restarts its idle count: XScreenSaverSuspend does not end a screen saver
    // that came on while nothing held it off.
    void On();

private:
    void tell(const std::string& text) const;
    void x11Off();
    void x11On();
    // Drops the CEC adapters that went away and opens those that are new.
    void followCecAdapters();
    // Opens the adapter of that name and drives its TV from now on; false, with the
    // reason in problem, where it cannot be opened.
    bool useCecAdapter(const std::string& name, std::string& problem);

    struct X11;
    NoteSink note_;
    std::string means_;
    std::unique_ptr<X11> x11_;
    bool dpms_ = false;
    bool x11TurnedOff_ = false;
    bool enabledForOff_ = false;  // DPMS was disabled, and Off enabled it
    bool toldX11StayedOff_ = false;
    std::unique_ptr<WaylandOutputPower> wayland_;
    std::shared_ptr<CecAdapters> cecAdapters_;  // none: CEC turned off in the settings
    struct CecInUse {
        std::string name;
        std::unique_ptr<CecDisplayPower> power;
    };
    std::vector<CecInUse> cec_;
    // Adapters there that could not be opened, by name: the reason told.
    std::map<std::string, std::string> cecUnusable_;
    bool off_ = false;
};

} // namespace lumivane
