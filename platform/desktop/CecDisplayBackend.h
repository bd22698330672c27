#pragma once
// The TV behind each HDMI-CEC adapter (/dev/cec*), each driven by a CecDisplayPower of its
// own. The adapters are looked for again at each Off and On: one that went away (a USB
// adapter unplugged) is dropped, and one that is new, or back, is opened and used from
// then on; each of these is told, and an adapter that cannot be opened is told once per
// reason while it is there. Off and On return at once: the TVs are switched, and their
// wake checked, on the workers. Keeping the display awake is not CEC's.
#include "CecDevice.h"
#include "DisplayBackend.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lumivane {

class CecDisplayPower;

class CecDisplayBackend final : public DisplayBackend {
public:
    // Opens the adapters there now, unless wanted is false (the settings turn CEC off):
    // then it does nothing. adapters: where they are found; none: the system's /dev/cec*.
    CecDisplayBackend(bool wanted, std::shared_ptr<CecAdapters> adapters, NoteSink note);
    // The TVs are left as they are: waking them would keep the program's end waiting on
    // the bus.
    ~CecDisplayBackend() override;
    CecDisplayBackend(const CecDisplayBackend&) = delete;
    CecDisplayBackend& operator=(const CecDisplayBackend&) = delete;

    PowerMeans Means() const override { return means_; }
    void Off() override;
    void On() override;

private:
    // Drops the adapters that went away and opens those that are new.
    void followAdapters();
    // Opens the adapter of that name and drives its TV from now on; false, with the
    // reason in problem, where it cannot be opened.
    bool useAdapter(const std::string& name, std::string& problem);

    NoteSink note_;
    PowerMeans means_;
    std::shared_ptr<CecAdapters> adapters_;  // none: CEC turned off in the settings
    struct InUse {
        std::string name;
        std::unique_ptr<CecDisplayPower> power;
    };
    std::vector<InUse> used_;
    // Adapters there that could not be opened, by name: the reason told.
    std::map<std::string, std::string> unusable_;
    bool off_ = false;
};

} // namespace lumivane
