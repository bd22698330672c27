#pragma once
// What closing the show asks of the desktop: let the display sleep while the show is
// closed, wake it at opening. The program's is DesktopDisplaySleep; tests use a double.
#include "DisplayBackend.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace lumivane {

class CecAdapters;

class DisplaySleep {
public:
    virtual ~DisplaySleep() = default;
    // The show closes: nothing keeps the display awake any more, and it is turned off
    // where the desktop lets a program do that.
    virtual void Sleep() = 0;
    // The show opens: the display is turned on and kept awake.
    virtual void Wake() = 0;
};

// The display service: keeps the display awake while the show is on screen, and at
// closing lets it sleep and switches it off, through every backend it is given, each asked
// in the order of the list. Sleep releases the hold on every backend, then switches each
// off; Wake switches each on (and each checks that the display woke), then holds it awake
// again on each. At its end every backend goes, in the order of the list, each giving back
// what it holds and turning on what it turned off (the TV on HDMI-CEC excepted).
//
// Create it on the GUI thread while the application object lives, and destroy it before
// that goes.
class DesktopDisplaySleep final : public DisplaySleep {
public:
    // Tells "display power: " and Means() on note at once, then holds the display awake.
    DesktopDisplaySleep(std::vector<std::unique_ptr<DisplayBackend>> backends, const NoteSink& note);
    ~DesktopDisplaySleep() override;
    DesktopDisplaySleep(const DesktopDisplaySleep&) = delete;
    DesktopDisplaySleep& operator=(const DesktopDisplaySleep&) = delete;

    // The show window, whose Wayland surface holds the idle inhibitor and whose output is
    // switched; none: nothing of the window.
    void SetWindow(QWidget* window);
    // What switches the display off, as told at start: "X11 DPMS, HDMI-CEC on /dev/cec0",
    // then what was looked for and not found in brackets; "none" where nothing switches it.
    const std::string& Means() const { return means_; }

    void Sleep() override;
    void Wake() override;

private:
    std::vector<std::unique_ptr<DisplayBackend>> backends_;
    std::string means_;
};

struct DesktopDisplayOptions {
    QString applicationName;  // for the desktop's list of what keeps it awake
    QString reason;
    bool cec = true;  // switch TVs over HDMI-CEC where an adapter is found
    NoteSink note;    // what the backends tell; none: nothing is told
    // Where the CEC adapters are found; none: the system's /dev/cec*.
    std::shared_ptr<CecAdapters> cecAdapters;
};

// The backends of the system the program runs on, in the order they are asked: the X
// server where Qt runs on X11, the compositor where it runs on Wayland, the desktop on the
// session bus, the TVs over HDMI-CEC.
std::vector<std::unique_ptr<DisplayBackend>> DesktopDisplayBackends(const DesktopDisplayOptions& options);

} // namespace lumivane
