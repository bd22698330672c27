#pragma once
// A hook for the tests of a stuck show: where the environment has
// LUMIVANE_TEST_STALL_SECONDS=<n> (1..600) when the object is made, SIGUSR2 makes the GUI
// thread sleep n seconds in one event, as a GUI thread caught in a long call does; the
// other threads (the network's among them) run on. Without the variable it installs
// nothing, and SIGUSR2 keeps its default action.
#include <memory>

class QSocketNotifier;

namespace lumivane {

class StallOnSignal {
public:
    static constexpr const char* kVariable = "LUMIVANE_TEST_STALL_SECONDS";

    StallOnSignal();
    ~StallOnSignal();
    StallOnSignal(const StallOnSignal&) = delete;
    StallOnSignal& operator=(const StallOnSignal&) = delete;

    bool Installed() const { return notifier_ != nullptr; }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int seconds_ = 0;
};

} // namespace lumivane
