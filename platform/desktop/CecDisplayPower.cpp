#include "CecDisplayPower.h"

#include "WorkerThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lumivane {

namespace {

enum class Request { Off, On };

} // namespace

struct CecDisplayPower::Shared {
    std::shared_ptr<CecDevice> device;
    NoteSink note;
    CecTiming timing;

    // Guards requests, busy, stopping and exited. The device, sink and timing are set before the
    // worker starts and are read without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Request> requests;
    // Covers the request already taken off the queue: without it WaitUntilDone would see an empty
    // queue while the last message is still being sent.
    bool busy = false;
    bool stopping = false;
    bool exited = false;
    std::thread worker;

    // The worker's own. What was told of each kind of failure, by its reason: told once
    // per reason, and forgotten when the failure ends, so that it is told again if it
    // comes back.
    std::optional<std::string> toldNoAddress;
    std::optional<std::string> toldNotTaken;
    bool toldNotWoken = false;
    bool toldNoStatus = false;

    void run();
    void standby();
    void wake();
    bool sendWake(std::uint8_t from);
    // The adapter's address as it is now; where it has none, one claimed if it can be.
    std::optional<std::uint8_t> ownAddress();
    // Waits for the interval unless something else is asked meanwhile; false then.
    bool waitUndisturbed(std::chrono::milliseconds interval);
    void tell(const std::string& text) { Tell(note, "display power: HDMI-CEC on " + device->Name() + ": " + text); }
    void tellOnce(std::optional<std::string>& told, const std::string& reason, const std::string& text)
    {
        if (told != reason)
            tell(text);
        told = reason;
    }
    void tellOnce(bool& told, const std::string& text)
    {
        if (!told)
            tell(text);
        told = true;
    }
};

CecDisplayPower::CecDisplayPower(std::shared_ptr<CecDevice> device, NoteSink note, CecTiming timing)
    : shared_(std::make_shared<Shared>())
{
    shared_->device = std::move(device);
    shared_->note = std::move(note);
    shared_->timing = timing;
    // The closure holds the shared state and not this, because the worker may outlive the object.
    std::shared_ptr<Shared> shared = shared_;
    StartWorker(shared_->worker, [shared] { shared->run(); });
}

CecDisplayPower::~CecDisplayPower()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->changed.notify_all();
    // The join is bounded because a worker inside Transmit does not see stopping until that call
    // returns.
    JoinWithin(shared_->worker, shared_->mutex, shared_->changed, shared_->exited, kWorkerStopWaitBound);
}

void CecDisplayPower::Off()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->requests.push_back(Request::Off);
    }
    shared_->changed.notify_all();
}

void CecDisplayPower::On()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->requests.push_back(Request::On);
    }
    shared_->changed.notify_all();
}

bool CecDisplayPower::AdapterGone()
{
    return shared_->device->Gone();
}

bool CecDisplayPower::WaitUntilDone(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, bound, [this] { return shared_->requests.empty() && !shared_->busy; });
}

void CecDisplayPower::Shared::run()
{
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(mutex);
            busy = false;
            changed.notify_all();
            changed.wait(lock, [this] { return stopping || !requests.empty(); });
            // Tested before the queue is read, so requests still waiting at the end are dropped,
            // not sent.
            if (stopping)
                break;
            request = requests.front();
            requests.pop_front();
            busy = true;
        }
        if (request == Request::Off)
            standby();
        else
            wake();
    }
    std::lock_guard<std::mutex> lock(mutex);
    exited = true;
    changed.notify_all();
}

std::optional<std::uint8_t> CecDisplayPower::Shared::ownAddress()
{
    // Never kept from one use to the next: the adapter loses its address with the HDMI
    // link and may claim another when the link is back.
    std::string problem;
    std::optional<std::uint8_t> address = device->LogicalAddress(problem);
    if (!address)
        address = device->ClaimLogicalAddress(problem);
    if (!address) {
        tellOnce(toldNoAddress, problem, problem);
        return std::nullopt;
    }
    toldNoAddress.reset();
    return address;
}

void CecDisplayPower::Shared::standby()
{
    const std::optional<std::uint8_t> from = ownAddress();
    if (!from)
        return;
    const CecExchange sent = device->Transmit(CecStandby(*from), std::nullopt, {});
    if (!sent.sent) {
        tellOnce(toldNotTaken, sent.problem, "<Standby> not sent (" + sent.problem + ")");
        return;
    }
    toldNotTaken.reset();
}

bool CecDisplayPower::Shared::sendWake(std::uint8_t from)
{
    const CecExchange shown = device->Transmit(CecImageViewOn(from), std::nullopt, {});
    if (!shown.sent) {
        tellOnce(toldNotTaken, shown.problem, "<Image View On> not sent (" + shown.problem + ")");
        return false;
    }
    toldNotTaken.reset();
    // Makes the TV show this input; without a physical address it cannot be said.
    const std::uint16_t physical = device->PhysicalAddress();
    if (physical != kCecNoPhysicalAddress)
        device->Transmit(CecActiveSource(from, physical), std::nullopt, {});
    return true;
}

bool CecDisplayPower::Shared::waitUndisturbed(std::chrono::milliseconds interval)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The timed wait returns the predicate's value, so running out the full interval gives true. A
    // request queued beforehand ends it at once.
    return !changed.wait_for(lock, interval, [this] { return stopping || !requests.empty(); });
}

void CecDisplayPower::Shared::wake()
{
    const std::optional<std::uint8_t> woken = ownAddress();
    if (!woken)
        return;
    if (!sendWake(*woken))
        return;
    std::string last = "no answer";
    for (int check = 1; check <= CecTiming::kChecks; ++check) {
        if (!waitUndisturbed(timing.checkInterval))
            return;  // closed again, or the program ends: nothing to check
        // A TV waking may take the HDMI link down and up again: the adapter's address
        // then is claimed anew.
        std::string problem;
        const std::optional<std::uint8_t> from = device->LogicalAddress(problem);
        if (!from) {
            last = problem;
            continue;
        }
        const CecExchange asked = device->Transmit(CecGiveDevicePowerStatus(*from), CecOpcode::ReportPowerStatus,
            timing.replyWait);
        if (CecTvRefused(asked.reply, CecOpcode::GiveDevicePowerStatus)) {
            tellOnce(toldNoStatus, "the TV does not report its power status; its wake is not checked");
            return;
        }
        const std::optional<CecPowerStatus> status = CecTvPowerStatus(asked.reply);
        if (status)
            toldNoStatus = false;
        if (status == CecPowerStatus::On) {
            toldNotWoken = false;
            return;
        }
        last = status ? CecPowerStatusName(*status) : asked.sent ? "no answer" : "not sent: " + asked.problem;
        // Once more, for a TV that missed the first.
        if (check == 1)
            sendWake(*from);
    }
    tellOnce(toldNotWoken, "the TV did not wake (" + last + " after " + std::to_string(CecTiming::kChecks)
        + " checks in " + std::to_string(CecTiming::kChecks * timing.checkInterval.count() / 1000) + " s)");
}

} // namespace lumivane
