/*
 * Plays media that exist only as a name and a length, so that a test decides when time passes and
 * how a play ends. Open copies the medium's length into the device's state, Advance moves the
 * position, and a play that finishes or fails goes through end(), which tells the end handler.
 * Requests wait for nothing but the locks, except Open, which first passes a gate with a mutex of
 * its own, so the test can still question the device while an Open is held there. The end handler
 * runs with mutex_ held, so it must not call back into the device on the same thread.
 */
#include "FakeMediaDevice.h"

#include <algorithm>
#include <chrono>

namespace lumivane {

std::vector<std::string> FakeMediaDevice::Log() const
{
    const std::lock_guard lock(mutex_);
    return log_;
}

void FakeMediaDevice::AddMedium(const std::string& fileName, std::int64_t lengthMs)
{
    const std::lock_guard lock(mutex_);
    media_[fileName] = lengthMs;
}

// A medium already open plays on, since Open took its length.
void FakeMediaDevice::RemoveMedium(const std::string& fileName)
{
    const std::lock_guard lock(mutex_);
    media_.erase(fileName);
}

std::vector<std::chrono::steady_clock::time_point> FakeMediaDevice::OpenTimes() const
{
    const std::lock_guard lock(mutex_);
    return openTimes_;
}

void FakeMediaDevice::ClearLog()
{
    const std::lock_guard lock(mutex_);
    log_.clear();
}

bool FakeMediaDevice::IsOpen() const
{
    const std::lock_guard lock(mutex_);
    return opened_;
}

std::string FakeMediaDevice::OpenName() const
{
    const std::lock_guard lock(mutex_);
    return openName_;
}

bool FakeMediaDevice::Playing() const
{
    const std::lock_guard lock(mutex_);
    return playing_;
}

std::int64_t FakeMediaDevice::Position() const
{
    const std::lock_guard lock(mutex_);
    return positionMs_;
}

void FakeMediaDevice::SetEndHandler(EndHandler handler)
{
    const std::lock_guard lock(mutex_);
    endHandler_ = std::move(handler);
}

MediaFailure FakeMediaDevice::LastFailure()
{
    const std::lock_guard lock(mutex_);
    return lastFailure_;
}

void FakeMediaDevice::HoldOpens()
{
    const std::lock_guard lock(gateMutex_);
    held_ = true;
}

void FakeMediaDevice::ReleaseOpens()
{
    {
        // Changed under the mutex so that an Open about to wait cannot miss it; the lock is gone
        // before the notify, so a woken Open need not wait for it.
        const std::lock_guard lock(gateMutex_);
        held_ = false;
    }
    gateChanged_.notify_all();
}

bool FakeMediaDevice::OpenWaiting() const
{
    const std::lock_guard lock(gateMutex_);
    return waiting_ > 0;
}

MediaDevice::OpenResult FakeMediaDevice::Open(const std::string& fileName)
{
    {
        std::unique_lock lock(gateMutex_);
        ++waiting_;
        // Returns at once when the gate is open. The wait gives up gateMutex_, which lets
        // OpenWaiting see the count; after the time limit the open goes on although held_ is still
        // set.
        gateChanged_.wait_for(lock, std::chrono::seconds(20), [this] { return !held_; });
        --waiting_;
    }
    const std::lock_guard lock(mutex_);
    log_.push_back("open " + fileName);
    openTimes_.push_back(std::chrono::steady_clock::now());
    // Checked before the name, so an unknown medium also reports the output's failure while the
    // output is away.
    if (!outputAvailable) {
        lastFailure_ = {outputFailText, true};
        return {false, lastFailure_};
    }
    const auto medium = media_.find(fileName);
    if (medium == media_.end()) {
        lastFailure_ = {failText, false};
        return {false, lastFailure_};
    }
    lastFailure_ = {};
    opened_ = true;
    openName_ = fileName;
    lengthMs_ = medium->second;
    positionMs_ = 0;
    playing_ = false;
    return {true, {}};
}

void FakeMediaDevice::Close()
{
    const std::lock_guard lock(mutex_);
    log_.push_back("close");
    opened_ = false;
    openName_.clear();
    playing_ = looping_ = paused_ = false;
}

// Logged, unlike Position(), with which a test can look without changing the log.
std::int64_t FakeMediaDevice::PositionMs()
{
    const std::lock_guard lock(mutex_);
    log_.push_back("status");
    return positionMs_;
}

std::int64_t FakeMediaDevice::LengthMs()
{
    const std::lock_guard lock(mutex_);
    return lengthMs_;
}

// A plain play goes on from 0; a looped one ends here without a word to the end handler.
bool FakeMediaDevice::SeekToStart()
{
    const std::lock_guard lock(mutex_);
    log_.push_back("seek");
    positionMs_ = 0;
    // A loop stops when the medium is moved.
    if (looping_)
        playing_ = looping_ = paused_ = false;
    return true;
}

// Starts from the present position: after a play that reached its end, the next Advance ends the
// new one at once unless SeekToStart came first.
bool FakeMediaDevice::Play()
{
    const std::lock_guard lock(mutex_);
    log_.push_back("play");
    if (!outputAvailable) {
        lastFailure_ = {outputFailText, true};
        return false;
    }
    if (refusePlay || !opened_)
        return false;
    playing_ = true;
    paused_ = false;
    return true;
}

// A paused play still counts as playing.
bool FakeMediaDevice::SetPaused(bool paused)
{
    const std::lock_guard lock(mutex_);
    log_.push_back(paused ? "pause" : "resume");
    if (!playing_)
        return false;
    paused_ = paused;
    return true;
}

bool FakeMediaDevice::Paused() const
{
    const std::lock_guard lock(mutex_);
    return paused_;
}

bool FakeMediaDevice::CanLoop()
{
    const std::lock_guard lock(mutex_);
    return canLoop && opened_;
}

bool FakeMediaDevice::PlayLooped()
{
    const std::lock_guard lock(mutex_);
    log_.push_back("play looped");
    if (!outputAvailable) {
        lastFailure_ = {outputFailText, true};
        return false;
    }
    if (refusePlay || !opened_ || !canLoop)
        return false;
    playing_ = looping_ = true;
    paused_ = false;
    return true;
}

void FakeMediaDevice::Advance(std::int64_t ms)
{
    const std::lock_guard lock(mutex_);
    if (!playing_ || paused_)
        return;
    if (looping_) {
        positionMs_ += ms;
        // One notice for each pass: at 900 of 1000 ms, Advance(2300) gives 3200, so three notices
        // and position 200. A length of 0 would never leave the loop without the last check.
        while (playing_ && positionMs_ >= lengthMs_ && lengthMs_ > 0) {
            positionMs_ -= lengthMs_;
            if (endHandler_)
                endHandler_(kNoticePassEnded, {});
        }
        return;
    }
    positionMs_ = std::min(lengthMs_, positionMs_ + ms);
    if (positionMs_ == lengthMs_)
        end(kNoticeSuccessful, {});
}

void FakeMediaDevice::FailPlay()
{
    const std::lock_guard lock(mutex_);
    end(kNoticeFailure, {"", false});
}

// With no play running the handler hears nothing; only later opens and plays fail.
void FakeMediaDevice::LoseOutput(const std::string& text)
{
    const std::lock_guard lock(mutex_);
    outputAvailable = false;
    end(kNoticeFailure, {text, true});
}

void FakeMediaDevice::EndPlay(int code)
{
    const std::lock_guard lock(mutex_);
    end(code, {});
}

void FakeMediaDevice::end(int code, const MediaFailure& failure)
{
    if (!playing_)
        return;
    // Cleared before the handler is told, so a play reports its end at most once.
    playing_ = looping_ = paused_ = false;
    if (code == kNoticeFailure)
        lastFailure_ = failure;
    if (endHandler_)
        endHandler_(code, failure);
}

} // namespace lumivane
