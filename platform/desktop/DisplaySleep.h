#pragma once
// What closing the show asks of the desktop: let the display sleep while the show is
// closed, wake it at opening. The program's is DesktopDisplaySleep; tests use a double.
namespace lumivane {

class DisplayKeepAwake;
class DisplayPower;

class DisplaySleep {
public:
    virtual ~DisplaySleep() = default;
    // The show closes: nothing keeps the display awake any more, and it is turned off
    // where the desktop lets a program do that.
    virtual void Sleep() = 0;
    // The show opens: the display is turned on and kept awake.
    virtual void Wake() = 0;
};

// The keep-awake hold released and the display turned off by the display power (DPMS,
// the Wayland output's power, the TV over HDMI-CEC: whichever the system has) on Sleep;
// the reverse on Wake. Both are the caller's and outlive this.
class DesktopDisplaySleep final : public DisplaySleep {
public:
    DesktopDisplaySleep(DisplayKeepAwake& keepAwake, DisplayPower& power) : keepAwake_(keepAwake), power_(power) {}
    void Sleep() override;
    void Wake() override;

private:
    DisplayKeepAwake& keepAwake_;
    DisplayPower& power_;
};

} // namespace lumivane
