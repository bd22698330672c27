#pragma once
// A media device for tests: media are declared by name with their length, nothing plays
// by itself, and the test ends plays when it likes. Every request is logged.
#include "MediaDevice.h"

#include <map>
#include <string>
#include <vector>

namespace lumivane {

class FakeMediaDevice final : public MediaDevice {
public:
    // Declares a medium that opens; any other name fails with failText (empty: no text).
    void AddMedium(const std::string& fileName, std::int64_t lengthMs) { media_[fileName] = lengthMs; }
    std::string failText = "The specified file was not found.";
    bool refusePlay = false;

    // The requests made, in order: "open <name>", "close", "status", "seek", "play".
    std::vector<std::string> log;

    bool IsOpen() const { return opened_; }
    const std::string& OpenName() const { return openName_; }
    bool Playing() const { return playing_; }
    std::int64_t Position() const { return positionMs_; }
    // Moves the playing medium forward; reaching the end ends the play successfully.
    void Advance(std::int64_t ms);
    // Ends the running play with a device error.
    void FailPlay();
    // Reports an end with any code for the running play.
    void EndPlay(int code);

    void SetEndHandler(EndHandler handler) override { endHandler_ = std::move(handler); }
    OpenResult Open(const std::string& fileName) override;
    void Close() override;
    std::int64_t PositionMs() override;
    std::int64_t LengthMs() override;
    bool SeekToStart() override;
    bool Play() override;

private:
    std::map<std::string, std::int64_t> media_;
    EndHandler endHandler_;
    bool opened_ = false;
    std::string openName_;
    std::int64_t lengthMs_ = 0;
    std::int64_t positionMs_ = 0;
    bool playing_ = false;
};

} // namespace lumivane
