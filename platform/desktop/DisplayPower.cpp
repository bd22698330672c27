#include "DisplayPower.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
// Xlib's macros would clash with names used below.
#undef Bool
#undef None
#undef Status

namespace lumivane {

struct DisplayPower::X11 {
    Display* display = nullptr;
};

DisplayPower::DisplayPower()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return;
    x11_ = std::make_unique<X11>();
    x11_->display = display;
    int eventBase = 0, errorBase = 0;
    // A server without the extension would answer its requests with errors.
    dpms_ = DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
}

DisplayPower::~DisplayPower()
{
    if (turnedOff_)
        On();
}

void DisplayPower::Off()
{
    if (!dpms_ || turnedOff_)
        return;
    CARD16 level = 0;
    BOOL enabled = 0;
    if (!DPMSInfo(x11_->display, &level, &enabled))
        return;
    // DPMSForceLevel on a server with DPMS disabled is an error (BadMatch).
    enabledForOff_ = !enabled;
    if (enabledForOff_)
        DPMSEnable(x11_->display);
    DPMSForceLevel(x11_->display, DPMSModeOff);
    XFlush(x11_->display);
    turnedOff_ = true;
}

void DisplayPower::On()
{
    if (!x11_)
        return;
    if (turnedOff_) {
        DPMSForceLevel(x11_->display, DPMSModeOn);
        if (enabledForOff_)
            DPMSDisable(x11_->display);
        turnedOff_ = false;
        enabledForOff_ = false;
    }
    XResetScreenSaver(x11_->display);
    XFlush(x11_->display);
}

} // namespace lumivane
