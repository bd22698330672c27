#pragma once
// TimerService over Qt's precise timers on the GUI thread's event loop. Qt merges ticks
// that fall due while the thread is busy and never re-enters a count whose tick is
// still running.
#include "TimerService.h"

#include <QObject>
#include <unordered_map>

namespace lumivane {

class QtTimerService final : public QObject, public TimerService {
public:
    CountId start(std::uint32_t intervalMs, std::function<void()> onTick) override;
    void stop(CountId id) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::unordered_map<int, std::function<void()>> counts_;
};

} // namespace lumivane
