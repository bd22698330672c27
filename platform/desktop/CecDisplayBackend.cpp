/*
 * Keeps a CecDisplayPower for each opened adapter in used_, and the reason for each one that
 * failed to open in unusable_. Off and On flip off_, bring both collections up to date through
 * followAdapters, then queue the request on each entry's worker. No lock guards this state, so
 * calls must stay on one thread.
 */
#include "CecDisplayBackend.h"

#include "CecDisplayPower.h"
#include "LinuxCecDevice.h"

#include <algorithm>

namespace lumivane {

CecDisplayBackend::CecDisplayBackend(bool wanted, std::shared_ptr<CecAdapters> adapters, NoteSink note)
    : note_(std::move(note))
{
    if (!wanted) {
        means_.missing.push_back("HDMI-CEC turned off in the settings");
        return;
    }
    adapters_ = adapters ? std::move(adapters) : std::make_shared<LinuxCecAdapters>();
    for (const std::string& name : adapters_->Names()) {
        std::string problem;
        if (useAdapter(name, problem)) {
            means_.used.push_back("HDMI-CEC on " + name);
        } else {
            means_.missing.push_back("HDMI-CEC on " + name + ": " + problem);
            // Kept so that the first Off does not tell again a reason already in means_.
            unusable_[name] = problem;
        }
    }
    if (used_.empty())
        means_.missing.push_back("no HDMI-CEC adapter");
}

// Defined here because destroying used_ needs the complete CecDisplayPower, which the header only
// declares.
CecDisplayBackend::~CecDisplayBackend() = default;

bool CecDisplayBackend::useAdapter(const std::string& name, std::string& problem)
{
    std::shared_ptr<CecDevice> device = adapters_->Open(name, problem);
    if (!device)
        return false;
    // The worker tells its lines from its own thread: the sink is copied, not this.
    used_.push_back({name, std::make_unique<CecDisplayPower>(std::move(device), note_)});
    return true;
}

void CecDisplayBackend::followAdapters()
{
    // Gone entries leave before names are compared: an adapter back under its old name would
    // otherwise count as used and not be reopened.
    if (!adapters_)
        return;
    // A worker on an adapter that is gone is not waiting for the bus: it ends at once.
    std::erase_if(used_, [this](const InUse& used) {
        if (!used.power->AdapterGone())
            return false;
        Tell(note_, "display power: HDMI-CEC on " + used.name + ": the adapter is gone");
        return true;
    });
    const std::vector<std::string> names = adapters_->Names();
    // Forgetting absent adapters lets the same failure be told again after a replug.
    std::erase_if(unusable_, [&names](const auto& unusable) {
        return std::find(names.begin(), names.end(), unusable.first) == names.end();
    });
    for (const std::string& name : names) {
        const bool used = std::any_of(used_.begin(), used_.end(), [&name](const InUse& u) { return u.name == name; });
        if (used)
            continue;
        std::string problem;
        if (useAdapter(name, problem)) {
            unusable_.erase(name);
            Tell(note_, "display power: HDMI-CEC on " + name + ": adapter found");
            continue;
        }
        // Told once per reason, as long as the adapter is there.
        const auto told = unusable_.find(name);
        // Failing with reason A, A, then B tells A once and B once.
        if (told == unusable_.end() || told->second != problem)
            Tell(note_, "display power: HDMI-CEC on " + name + ": " + problem);
        unusable_[name] = problem;
    }
}

void CecDisplayBackend::Off()
{
    if (off_)
        return;
    off_ = true;
    followAdapters();
    for (const InUse& used : used_)
        used.power->Off();
}

void CecDisplayBackend::On()
{
    // Without an earlier Off no TV is woken.
    if (!off_)
        return;
    off_ = false;
    // An adapter first found here gets On without having had Off, so its TV is woken too.
    followAdapters();
    for (const InUse& used : used_)
        used.power->On();
}

} // namespace lumivane
