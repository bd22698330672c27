#pragma once
// A TV switched to standby and back over HDMI-CEC. Off sends <Standby> to the TV; On
// sends <Image View On> and <Active Source>, then asks <Give Device Power Status> until
// the TV reports on: a check after each check interval, at most kChecks of them, and
// the wake sent once more after the first check that finds the TV still off. The
// adapter's logical address is read at each use (the kernel claims it anew when the HDMI
// link comes back); where the adapter has none and leaves it to programs, one is claimed
// as a playback device first, and without one nothing is sent.
//
// A TV that did not wake is told once on the note sink (and told again only after it has
// woken once), as are a TV that refuses the power question (again after it has answered
// one), a message the bus did not take and an adapter without an address (each again
// for another reason, or after the bus took one / the adapter had an address).
//
// Off and On return at once: the messages and every wait run on a worker of this
// object's own, in the order asked; an Off while a wake is still being checked ends the
// check. The worker is joined when this goes if it ends within a short bound, and left
// to end on its own otherwise (it owns the device and the sink from then on). The HDMI-CEC
// backend (CecDisplayBackend) drives one of these per adapter.
#include "CecDevice.h"
#include "DisplayBackend.h"

#include <chrono>
#include <memory>
#include <string>

namespace lumivane {

struct CecTiming {
    std::chrono::milliseconds replyWait{1000};       // for <Report Power Status>
    std::chrono::milliseconds checkInterval{10000};  // from the wake to each check
    static constexpr int kChecks = 3;                // 3 checks over 30 s
};

class CecDisplayPower {
public:
    CecDisplayPower(std::shared_ptr<CecDevice> device, NoteSink note, CecTiming timing = {});
    ~CecDisplayPower();
    CecDisplayPower(const CecDisplayPower&) = delete;
    CecDisplayPower& operator=(const CecDisplayPower&) = delete;

    void Off();
    void On();
    // Whether the adapter went away (CecDevice::Gone); any thread, does not block.
    bool AdapterGone();

    // For tests: waits up to bound until everything asked is done; whether it was.
    bool WaitUntilDone(std::chrono::milliseconds bound);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

} // namespace lumivane
