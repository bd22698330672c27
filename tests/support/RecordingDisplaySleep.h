#pragma once
// The display's sleep for tests: a record of what was asked, in order.
#include "DisplaySleep.h"

#include <string>
#include <vector>

namespace lumivane {

class RecordingDisplaySleep final : public DisplaySleep {
public:
    void Sleep() override { calls.push_back("sleep"); }
    void Wake() override { calls.push_back("wake"); }
    std::vector<std::string> calls;
};

} // namespace lumivane
