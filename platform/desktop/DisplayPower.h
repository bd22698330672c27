#pragma once
// Turns the display off and on again through the program's own X connection: off by
// DPMS (DPMSForceLevel) where the X server has that extension, on by DPMS and by ending
// the X screen saver if it came on meanwhile. Elsewhere (Wayland, no X) it does nothing,
// and the display sleeps by the desktop's own idle rules once nothing keeps it awake.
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

    // Forces the display off where the X server has DPMS and says its display can use
    // it. Nothing when already off by this.
    void Off();
    // Forces the display on if Off turned it off, and on X11 ends the screen saver if it
    // is on and restarts its idle count: XScreenSaverSuspend does not end a screen saver
    // that came on while nothing held it off.
    void On();

private:
    struct X11;
    std::unique_ptr<X11> x11_;
    bool dpms_ = false;
    bool turnedOff_ = false;
    bool enabledForOff_ = false;  // DPMS was disabled, and Off enabled it
};

} // namespace lumivane
