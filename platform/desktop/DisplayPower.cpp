#include "DisplayPower.h"

#include "CecDisplayPower.h"
#include "LinuxCecDevice.h"
#include "WaylandOutputPower.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
// Xlib's macros would clash with names used below.
#undef Bool
#undef None
#undef Status

namespace lumivane {

// The connection belongs to the application object and is only borrowed, which is why nothing here
// closes it.
struct DisplayPower::X11 {
    Display* display = nullptr;
};

namespace {

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

} // namespace

DisplayPower::DisplayPower(Options options) : note_(std::move(options.note))
{
    std::vector<std::string> means;
    std::vector<std::string> missing;

    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display* display = x11 ? x11->display() : nullptr) {
        x11_ = std::make_unique<X11>();
        x11_->display = display;
        int eventBase = 0, errorBase = 0;
        // A server without the extension would answer its requests with errors.
        dpms_ = DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display);
        (dpms_ ? means : missing).push_back(dpms_ ? "X11 DPMS" : "the X server has no DPMS");
    }

    if (qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        wayland_ = WaylandOutputPower::Make([this](const std::string& text) { tell(text); });
        if (wayland_)
            means.push_back("Wayland output power (wlr)");
        else
            missing.push_back("the compositor offers no output power control");
    }

    if (options.cec) {
        cecAdapters_ = options.cecAdapters ? std::move(options.cecAdapters) : std::make_shared<LinuxCecAdapters>();
        for (const std::string& name : cecAdapters_->Names()) {
            std::string problem;
            if (useCecAdapter(name, problem)) {
                means.push_back("HDMI-CEC on " + name);
            } else {
                missing.push_back("HDMI-CEC on " + name + ": " + problem);
                cecUnusable_[name] = problem;
            }
        }
        if (cec_.empty())
            missing.push_back("no HDMI-CEC adapter");
    } else {
        missing.push_back("HDMI-CEC turned off in the settings");
    }

    means_ = means.empty() ? "none" : joined(means);
    if (!missing.empty())
        means_ += " (" + joined(missing) + ")";
    tell("display power: " + means_);
}

DisplayPower::~DisplayPower()
{
    // A forced level belongs to the X server and would stay after the program has gone.
    if (x11TurnedOff_)
        x11On();
    // The TV is left as it is: waking it would keep the program's end waiting on the bus.
}

void DisplayPower::tell(const std::string& text) const
{
    if (note_)
        note_(text);
}

bool DisplayPower::useCecAdapter(const std::string& name, std::string& problem)
{
    std::shared_ptr<CecDevice> device = cecAdapters_->Open(name, problem);
    if (!device)
        return false;
    // The worker tells its lines from its own thread: the sink is copied, not this.
    NoteSink note = note_;
    cec_.push_back({name, std::make_unique<CecDisplayPower>(std::move(device), [note](const std::string& text) {
        if (note)
            note(text);
    })});
    return true;
}

void DisplayPower::followCecAdapters()
{
    if (!cecAdapters_)
        return;
    // A worker on an adapter that is gone is not waiting for the bus: it ends at once.
    std::erase_if(cec_, [this](const CecInUse& used) {
        if (!used.power->AdapterGone())
            return false;
        tell("display power: HDMI-CEC on " + used.name + ": the adapter is gone");
        return true;
    });
    const std::vector<std::string> names = cecAdapters_->Names();
    std::erase_if(cecUnusable_, [&names](const auto& unusable) {
        return std::find(names.begin(), names.end(), unusable.first) == names.end();
    });
    for (const std::string& name : names) {
        const bool used = std::any_of(cec_.begin(), cec_.end(), [&name](const CecInUse& u) { return u.name == name; });
        if (used)
            continue;
        std::string problem;
        if (useCecAdapter(name, problem)) {
            cecUnusable_.erase(name);
            tell("display power: HDMI-CEC on " + name + ": adapter found");
            continue;
        }
        // Told once per reason, as long as the adapter is there.
        const auto told = cecUnusable_.find(name);
        if (told == cecUnusable_.end() || told->second != problem)
            tell("display power: HDMI-CEC on " + name + ": " + problem);
        cecUnusable_[name] = problem;
    }
}

void DisplayPower::SetWindow(QWidget* window)
{
    if (wayland_)
        wayland_->SetWindow(window);
}

void DisplayPower::Off()
{
    if (off_)
        return;
    off_ = true;
    x11Off();
    if (wayland_)
        wayland_->Off();
    followCecAdapters();
    for (const CecInUse& cec : cec_)
        cec.power->Off();
}

void DisplayPower::On()
{
    x11On();
    if (!off_)
        return;
    off_ = false;
    if (wayland_)
        wayland_->On();
    followCecAdapters();
    for (const CecInUse& cec : cec_)
        cec.power->On();
}

void DisplayPower::x11Off()
{
    // A second pass would find DPMS enabled by the first one and forget that it has to be disabled
    // again.
    if (!dpms_ || x11TurnedOff_)
        return;
    CARD16 level = 0;
    BOOL enabled = 0;
    if (!DPMSInfo(x11_->display, &level, &enabled))
        return;
    // DPMSForceLevel on a server with DPMS disabled is an error (BadMatch).
    enabledForOff_ = !enabled;
    // If the user had disabled DPMS, enabled is 0 here, the flag becomes true, and x11On disables
    // it again afterwards.
    if (enabledForOff_)
        DPMSEnable(x11_->display);
    DPMSForceLevel(x11_->display, DPMSModeOff);
    XFlush(x11_->display);
    x11TurnedOff_ = true;
}

void DisplayPower::x11On()
{
    if (!x11_)
        return;
    if (x11TurnedOff_) {
        // The server answers in order: the level read back is the one just forced. Once
        // more if it is not on yet.
        CARD16 level = DPMSModeOff;
        BOOL enabled = 0;
        // The level starts as off so that the first round runs; the second comes only if the level
        // read back is not on.
        for (int attempt = 0; attempt < 2 && level != DPMSModeOn; ++attempt) {
            DPMSForceLevel(x11_->display, DPMSModeOn);
            if (!DPMSInfo(x11_->display, &level, &enabled))
                break;
        }
        if (level != DPMSModeOn && !toldX11StayedOff_)
            tell("display power: the X display stayed off after the opening (DPMS level " + std::to_string(level) + ")");
        // Remembers a failure so that it is told once; a later opening that succeeds clears it.
        toldX11StayedOff_ = level != DPMSModeOn;
        // Comes after the forcing above, which needs DPMS enabled.
        if (enabledForOff_)
            DPMSDisable(x11_->display);
        x11TurnedOff_ = false;
        enabledForOff_ = false;
    }
    // Outside the block, so it happens at each opening with an X display, with or without DPMS.
    XResetScreenSaver(x11_->display);
    XFlush(x11_->display);
}

} // namespace lumivane
