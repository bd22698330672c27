#include "X11DisplayBackend.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
// Xlib's macros would clash with names used below.
#undef Bool
#undef None
#undef Status

namespace lumivane {

std::unique_ptr<X11DisplayBackend> X11DisplayBackend::Make(NoteSink note)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr)
        return nullptr;
    return std::unique_ptr<X11DisplayBackend>(new X11DisplayBackend(display, std::move(note)));
}

X11DisplayBackend::X11DisplayBackend(Display* display, NoteSink note) : display_(display), note_(std::move(note))
{
    int eventBase = 0, errorBase = 0;
    // A server without the extension would answer its requests with errors.
    dpms_ = DPMSQueryExtension(display_, &eventBase, &errorBase) && DPMSCapable(display_);
}

X11DisplayBackend::~X11DisplayBackend()
{
    if (turnedOff_)
        On();
    ReleaseAwake();
}

PowerMeans X11DisplayBackend::Means() const
{
    if (dpms_)
        return {{"X11 DPMS"}, {}};
    return {{}, {"the X server has no DPMS"}};
}

void X11DisplayBackend::HoldAwake()
{
    if (held_)
        return;
    held_ = true;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Suspending came with version 1.1 of the extension.
    if (XScreenSaverQueryExtension(display_, &eventBase, &errorBase)
        && XScreenSaverQueryVersion(display_, &major, &minor) && (major > 1 || (major == 1 && minor >= 1))) {
        XScreenSaverSuspend(display_, True);
        XFlush(display_);
        suspended_ = true;
    }
}

void X11DisplayBackend::ReleaseAwake()
{
    if (!held_)
        return;
    held_ = false;
    if (suspended_) {
        XScreenSaverSuspend(display_, False);
        XFlush(display_);
        suspended_ = false;
    }
}

void X11DisplayBackend::Off()
{
    if (!dpms_ || turnedOff_)
        return;
    CARD16 level = 0;
    BOOL enabled = 0;
    if (!DPMSInfo(display_, &level, &enabled))
        return;
    // DPMSForceLevel on a server with DPMS disabled is an error (BadMatch).
    enabledForOff_ = !enabled;
    if (enabledForOff_)
        DPMSEnable(display_);
    DPMSForceLevel(display_, DPMSModeOff);
    XFlush(display_);
    turnedOff_ = true;
}

void X11DisplayBackend::On()
{
    if (turnedOff_) {
        // The server answers in order: the level read back is the one just forced. Once
        // more if it is not on yet.
        CARD16 level = DPMSModeOff;
        BOOL enabled = 0;
        for (int attempt = 0; attempt < 2 && level != DPMSModeOn; ++attempt) {
            DPMSForceLevel(display_, DPMSModeOn);
            if (!DPMSInfo(display_, &level, &enabled))
                break;
        }
        if (level != DPMSModeOn && !toldStayedOff_)
            Tell(note_, "display power: the X display stayed off after the opening (DPMS level "
                    + std::to_string(level) + ")");
        toldStayedOff_ = level != DPMSModeOn;
        if (enabledForOff_)
            DPMSDisable(display_);
        turnedOff_ = false;
        enabledForOff_ = false;
    }
    XResetScreenSaver(display_);
    XFlush(display_);
}

} // namespace lumivane
