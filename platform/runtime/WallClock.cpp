#include "WallClock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace lumivane {

namespace {

class SystemWallClock final : public WallClock {
public:
    ~SystemWallClock() override { endWatch(); }

    std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }

    void WatchJumps(std::function<void()> onJump) override
    {
        onJump_ = std::move(onJump);
        if (!onJump_) {
            endWatch();
            return;
        }
        if (fd_ >= 0)
            return;
        fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd_ < 0)
            return;
        if (!arm()) {
            endWatch();
            return;
        }
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readable(); });
    }

private:
    // The timer is there to be cancelled, not to expire: a day ahead, armed again when
    // it does expire. Cancelling needs an absolute time.
    bool arm()
    {
        timespec now{};
        if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
            return false;
        itimerspec spec{};
        spec.it_value.tv_sec = now.tv_sec + kRearmAfterSeconds;
        return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
    }

    void readable()
    {
        std::uint64_t expiries = 0;
        const ssize_t n = ::read(fd_, &expiries, sizeof expiries);
        if (n < 0 && errno == EAGAIN)
            return;
        const bool jumped = n < 0 && errno == ECANCELED;
        inNotifier_ = true;
        // Both an expiry and a cancellation leave the timer disarmed.
        if (!arm())
            endWatch();
        if (jumped && onJump_) {
            // The watcher may end the watch or replace itself: call a copy.
            const auto onJump = onJump_;
            onJump();
        }
        inNotifier_ = false;
    }

    void endWatch()
    {
        if (notifier_) {
            notifier_->setEnabled(false);
            // Inside its own signal the notifier goes once the event loop has left it.
            if (inNotifier_)
                notifier_.release()->deleteLater();
            else
                notifier_.reset();
        }
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    static constexpr time_t kRearmAfterSeconds = 24 * 60 * 60;

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool inNotifier_ = false;
    std::function<void()> onJump_;
};

} // namespace

std::unique_ptr<WallClock> MakeSystemWallClock() { return std::make_unique<SystemWallClock>(); }

} // namespace lumivane
