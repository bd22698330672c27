#pragma once
// Turns the display off and on again, on X11 servers that have the DPMS extension,
// through the program's own X connection (DPMSForceLevel). Elsewhere (Wayland, an X
// server without DPMS such as Xvfb) it does nothing, and the display sleeps by the
// desktop's own idle rules once nothing keeps it awake.
//
// A forced level needs DPMS enabled: when the user has disabled it, Off enables it for
// the while and On disables it again, so the server's settings are as they were once
// the display is on. Input wakes a display the server turned off; that is not fought.
// Create it on the GUI thread while the application object lives.
#include <memory>

namespace lumivane {

class DisplayPower {
public:
    DisplayPower();
    // Turns the display on again if this turned it off.
    ~DisplayPower();
    DisplayPower(const DisplayPower&) = delete;
    DisplayPower& operator=(const DisplayPower&) = delete;

    // The X server has DPMS and says its display can use it.
    bool Available() const;
    // Forces the display off. Nothing when not Available or already off by this.
    void Off();
    // Forces the display on and restarts the screen saver's idle count, so that it does
    // not blank the display again at once. Nothing unless Off turned it off.
    void On();
    bool TurnedOff() const { return turnedOff_; }

private:
    struct X11;
    std::unique_ptr<X11> x11_;
    bool turnedOff_ = false;
    bool enabledForOff_ = false;  // DPMS was disabled, and Off enabled it
};

} // namespace lumivane
