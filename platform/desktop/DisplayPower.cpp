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
    int eventBase = 0, errorBase = 0;
    // A server without the extension would answer the requests below with errors.
    if (display && DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display)) {
        x11_ = std::make_unique<X11>();
        x11_->display = display;
    }
}

DisplayPower::~DisplayPower() { On(); }

bool DisplayPower::Available() const { return x11_ != nullptr; }

void DisplayPower::Off()
{
    if (!x11_ || turnedOff_)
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
    if (!x11_ || !turnedOff_)
        return;
    DPMSForceLevel(x11_->display, DPMSModeOn);
    if (enabledForOff_)
        DPMSDisable(x11_->display);
    XResetScreenSaver(x11_->display);
    XFlush(x11_->display);
    turnedOff_ = false;
    enabledForOff_ = false;
}

} // namespace lumivane
