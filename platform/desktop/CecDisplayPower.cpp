/*
 * Turns queued on and off requests into CEC messages on a worker thread, so that callers never
 * wait for the bus. Off and On append to a deque under the mutex; run takes the requests in order
 * and hands each to standby or wake with the mutex released. One condition variable carries new
 * requests, the idle state WaitUntilDone looks for, the end of a wake's pauses and the worker's
 * exit. All of it lives in Shared, held by both the object and the worker's closure, so it lasts
 * until the later of the two lets go.
 */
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

    // The worker's own.
    std::optional<std::uint8_t> address;
    bool toldNoAddress = false;
    bool toldNotWoken = false;
    bool toldNoStatus = false;
    bool toldNotTaken = false;

    void run();
    void standby();
    void wake();
    bool sendWake(std::uint8_t from);
    std::optional<std::uint8_t> ownAddress();
    // Waits for the interval unless something else is asked meanwhile; false then.
    bool waitUndisturbed(std::chrono::milliseconds interval);
    void tell(bool& told, const std::string& text)
    {
        if (!told)
            note("display power: HDMI-CEC on " + device->Name() + ": " + text);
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
    // Asked again on each request until an address is given, then kept for the worker's life.
    if (!address) {
        std::string problem;
        address = device->LogicalAddress(problem);
        if (!address)
            tell(toldNoAddress, problem);
        else
            toldNoAddress = false;
    }
    return address;
}

void CecDisplayPower::Shared::standby()
{
    const std::optional<std::uint8_t> from = ownAddress();
    if (!from)
        return;
    const CecExchange sent = device->Transmit(CecStandby(*from), std::nullopt, {});
    if (!sent.sent)
        tell(toldNotTaken, "<Standby> not sent (" + sent.problem + ")");
}

bool CecDisplayPower::Shared::sendWake(std::uint8_t from)
{
    const CecExchange shown = device->Transmit(CecImageViewOn(from), std::nullopt, {});
    if (!shown.sent) {
        tell(toldNotTaken, "<Image View On> not sent (" + shown.problem + ")");
        return false;
    }
    // Makes the TV show this input; without a physical address it cannot be said.
    const std::uint16_t physical = device->PhysicalAddress();
    // Only <Image View On> decides the result; what becomes of <Active Source> is not looked at.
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
    const std::optional<std::uint8_t> from = ownAddress();
    if (!from)
        return;
    if (!sendWake(*from))
        return;
    std::string last = "no answer";
    // With the default interval the checks come about 10, 20 and 30 s after the wake, plus the
    // time the exchanges take. A newer On ends them as an Off does, and then runs its own wake.
    for (int check = 1; check <= CecTiming::kChecks; ++check) {
        if (!waitUndisturbed(timing.checkInterval))
            return;  // closed again, or the program ends: nothing to check
        const CecExchange asked = device->Transmit(CecGiveDevicePowerStatus(*from), CecOpcode::ReportPowerStatus,
            timing.replyWait);
        if (CecTvRefused(asked.reply, CecOpcode::GiveDevicePowerStatus)) {
            tell(toldNoStatus, "the TV does not report its power status; its wake is not checked");
            return;
        }
        const std::optional<CecPowerStatus> status = CecTvPowerStatus(asked.reply);
        if (status == CecPowerStatus::On) {
            toldNotWoken = false;
            return;
        }
        last = status ? CecPowerStatusName(*status) : asked.sent ? "no answer" : "not sent: " + asked.problem;
        // Once more, for a TV that missed the first.
        if (check == 1)
            sendWake(*from);
    }
    // With the defaults this gives 3 * 10000 / 1000 = 30 s; the division drops fractions, so an
    // interval of 1500 ms would read 4 s.
    tell(toldNotWoken, "the TV did not wake (" + last + " after " + std::to_string(CecTiming::kChecks) + " checks in "
        + std::to_string(CecTiming::kChecks * timing.checkInterval.count() / 1000) + " s)");
}

} // namespace lumivane
