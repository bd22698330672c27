/*
 * Passes each request on to a list of backends and keeps no on/off state of its own, so a repeated
 * Sleep or Wake reaches them again. DesktopDisplayBackends builds the list, and the constructor
 * takes it over, sums up its means and takes the first hold. Sleep and Wake then go over it in two
 * full passes.
 */
#include "DisplaySleep.h"

#include "CecDisplayBackend.h"
#include "SessionBusBackend.h"
#include "WaylandDisplayBackend.h"
#include "X11DisplayBackend.h"

namespace lumivane {

namespace {

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace

DesktopDisplaySleep::DesktopDisplaySleep(std::vector<std::unique_ptr<DisplayBackend>> backends, const NoteSink& note)
    : backends_(std::move(backends))
{
    PowerMeans means;
    for (const auto& backend : backends_) {
        PowerMeans own = backend->Means();
        means.used.insert(means.used.end(), own.used.begin(), own.used.end());
        means.missing.insert(means.missing.end(), own.missing.begin(), own.missing.end());
    }
    // With "X11 DPMS" used and "no HDMI-CEC adapter" missing this gives "X11 DPMS (no HDMI-CEC
    // adapter)"; with nothing used, "none (no HDMI-CEC adapter)".
    means_ = means.used.empty() ? "none" : joined(means.used);
    if (!means.missing.empty())
        means_ += " (" + joined(means.missing) + ")";
    Tell(note, "display power: " + means_);
    for (const auto& backend : backends_)
        backend->HoldAwake();
}

DesktopDisplaySleep::~DesktopDisplaySleep()
{
    // A vector's elements go in no stated order: in the list's, here.
    for (auto& backend : backends_)
        backend.reset();
}

void DesktopDisplaySleep::SetWindow(QWidget* window)
{
    for (const auto& backend : backends_)
        backend->SetWindow(window);
}

void DesktopDisplaySleep::Sleep()
{
    // A pass of its own: no display is switched off while a later backend still holds it awake.
    for (const auto& backend : backends_)
        backend->ReleaseAwake();
    for (const auto& backend : backends_)
        backend->Off();
}

void DesktopDisplaySleep::Wake()
{
    for (const auto& backend : backends_)
        backend->On();
    for (const auto& backend : backends_)
        backend->HoldAwake();
}

std::vector<std::unique_ptr<DisplayBackend>> DesktopDisplayBackends(const DesktopDisplayOptions& options)
{
    std::vector<std::unique_ptr<DisplayBackend>> backends;
    // A backend that Make does not return is left out, so Means() names it neither as used nor as
    // missing.
    if (auto x11 = X11DisplayBackend::Make(options.note))
        backends.push_back(std::move(x11));
    if (auto wayland = WaylandDisplayBackend::Make(options.note))
        backends.push_back(std::move(wayland));
    // These two are added unconditionally: with cec false the CEC backend is still there, and is
    // handed that setting.
    backends.push_back(std::make_unique<SessionBusBackend>(options.applicationName, options.reason));
    backends.push_back(std::make_unique<CecDisplayBackend>(options.cec, options.cecAdapters, options.note));
    return backends;
}

} // namespace lumivane
