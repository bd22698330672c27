#include "FakeMediaDevice.h"

#include <algorithm>

namespace lumivane {

MediaDevice::OpenResult FakeMediaDevice::Open(const std::string& fileName)
{
    log.push_back("open " + fileName);
    const auto medium = media_.find(fileName);
    if (medium == media_.end())
        return {false, failText};
    opened_ = true;
    openName_ = fileName;
    lengthMs_ = medium->second;
    positionMs_ = 0;
    playing_ = false;
    return {true, {}};
}

void FakeMediaDevice::Close()
{
    log.push_back("close");
    opened_ = false;
    openName_.clear();
    playing_ = false;
}

std::int64_t FakeMediaDevice::PositionMs()
{
    log.push_back("status");
    return positionMs_;
}

std::int64_t FakeMediaDevice::LengthMs() { return lengthMs_; }

bool FakeMediaDevice::SeekToStart()
{
    log.push_back("seek");
    positionMs_ = 0;
    return true;
}

bool FakeMediaDevice::Play()
{
    log.push_back("play");
    if (refusePlay || !opened_)
        return false;
    playing_ = true;
    return true;
}

void FakeMediaDevice::Advance(std::int64_t ms)
{
    if (!playing_)
        return;
    positionMs_ = std::min(lengthMs_, positionMs_ + ms);
    if (positionMs_ == lengthMs_)
        EndPlay(kNoticeSuccessful);
}

void FakeMediaDevice::FailPlay() { EndPlay(kNoticeFailure); }

void FakeMediaDevice::EndPlay(int code)
{
    if (!playing_)
        return;
    playing_ = false;
    if (endHandler_)
        endHandler_(code);
}

} // namespace lumivane
