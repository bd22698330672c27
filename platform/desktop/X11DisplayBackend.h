#pragma once
// The X server, on the program's own X connection:
//   - keeping awake: the screen saver and the DPMS timers are suspended
//     (XScreenSaverSuspend, version 1.1 of the extension). The server ties the suspension
//     to that connection, so it ends with the program however the program ends;
//   - off and on: DPMS (DPMSForceLevel), where the server has the extension. On also ends
//     the screen saver if it came on meanwhile and restarts its idle count:
//     XScreenSaverSuspend does not end a screen saver that came on while nothing held it
//     off. After on the level is read back, forced once more if it is not on, and a
//     display that stayed off is told (again only after it has been on once).
//
// A forced DPMS level needs DPMS enabled: when the user has disabled it, Off enables it
// for the while and On disables it again, so the server's settings are as they were once
// the display is on. Input wakes a display the server turned off; that is not fought.
#include "DisplayBackend.h"

#include <memory>

struct _XDisplay;

namespace lumivane {

class X11DisplayBackend final : public DisplayBackend {
public:
    // Nothing where Qt does not run on X11.
    static std::unique_ptr<X11DisplayBackend> Make(NoteSink note);
    // Turns the display on again if this turned it off, and ends the suspension.
    ~X11DisplayBackend() override;
    X11DisplayBackend(const X11DisplayBackend&) = delete;
    X11DisplayBackend& operator=(const X11DisplayBackend&) = delete;

    PowerMeans Means() const override;
    void HoldAwake() override;
    void ReleaseAwake() override;
    void Off() override;
    // Also when Off did not turn the display off: the screen saver is ended all the same.
    void On() override;

private:
    X11DisplayBackend(_XDisplay* display, NoteSink note);

    _XDisplay* display_;
    NoteSink note_;
    bool dpms_ = false;
    bool held_ = false;
    bool suspended_ = false;      // the screen saver is suspended by this
    bool turnedOff_ = false;
    bool enabledForOff_ = false;  // DPMS was disabled, and Off enabled it
    bool toldStayedOff_ = false;
};

} // namespace lumivane
