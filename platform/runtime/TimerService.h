#pragma once
// Periodic counts on the GUI thread: the service under Timer. The program uses Qt's
// timers; tests use a manual clock.
#include <cstdint>
#include <functional>

namespace lumivane {

class TimerService {
public:
    using CountId = int;
    static constexpr CountId kRefused = 0;

    virtual ~TimerService() = default;
    // Starts a count that calls onTick every intervalMs (1..2147483647) on the GUI
    // thread, from a running event loop, until stopped. Ticks that fall due while the
    // thread is busy merge into one. Gives kRefused when the platform has no timer left.
    virtual CountId start(std::uint32_t intervalMs, std::function<void()> onTick) = 0;
    // Stops a count; no tick of it runs afterwards. Unknown ids are ignored.
    virtual void stop(CountId id) = 0;
};

} // namespace lumivane
