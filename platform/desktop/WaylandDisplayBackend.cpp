/*
 * Turns the wanted states, held and off, into Wayland objects: an idle inhibitor made once there
 * are both a hold and a window, whichever comes first, and requests to the output power object, if
 * there is one. Both flags are kept even when nothing can act on them, so repeated calls change
 * nothing.
 */
#include "WaylandDisplayBackend.h"

#include "WaylandIdleInhibitor.h"
#include "WaylandOutputPower.h"
#include "WaylandRegistry.h"

namespace lumivane {

std::unique_ptr<WaylandDisplayBackend> WaylandDisplayBackend::Make(NoteSink note)
{
    if (!OnWayland())
        return nullptr;
    return std::unique_ptr<WaylandDisplayBackend>(new WaylandDisplayBackend(WaylandOutputPower::Make(std::move(note))));
}

WaylandDisplayBackend::WaylandDisplayBackend(std::unique_ptr<WaylandOutputPower> power) : power_(std::move(power)) {}

// Defined here, where the two types the header merely declares are complete, as unique_ptr needs
// to delete them.
WaylandDisplayBackend::~WaylandDisplayBackend() = default;

PowerMeans WaylandDisplayBackend::Means() const
{
    if (power_)
        return {{"Wayland output power (wlr)"}, {}};
    return {{}, {"the compositor offers no output power control"}};
}

void WaylandDisplayBackend::SetWindow(QWidget* window)
{
    window_ = window;
    // The old inhibitor watches the former window, so it goes even when no new window follows.
    inhibitor_.reset();
    if (held_ && window_)
        inhibitor_ = std::make_unique<WaylandIdleInhibitor>(window_);
    if (power_)
        power_->SetWindow(window);
}

void WaylandDisplayBackend::HoldAwake()
{
    if (held_)
        return;
    held_ = true;
    if (window_)
        inhibitor_ = std::make_unique<WaylandIdleInhibitor>(window_);
}

void WaylandDisplayBackend::ReleaseAwake()
{
    held_ = false;
    inhibitor_.reset();
}

void WaylandDisplayBackend::Off()
{
    if (off_)
        return;
    off_ = true;
    if (power_)
        power_->Off();
}

void WaylandDisplayBackend::On()
{
    if (!off_)
        return;
    off_ = false;
    if (power_)
        power_->On();
}

} // namespace lumivane
