/*
 * Turns SIGUSR2 into a sleep on the GUI thread: the handler writes a byte to a pipe, and a socket
 * notifier on its other end drains it and sleeps in the event loop.
 */
#include "StallOnSignal.h"

#include <QSocketNotifier>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace lumivane {
namespace {

constexpr int kLongestStallSeconds = 600;
// The signal handler's end of the pipe: a write is all a handler may do.
int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // The write may change errno under the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StallOnSignal::StallOnSignal()
{
    const char* text = std::getenv(kVariable);
    if (!text || !*text || signalPipe[0] >= 0)
        return;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, seconds_);
    // The whole text must be a number in range: 5s stops before the end and is refused, as is 601.
    if (error != std::errc() || stop != end || seconds_ < 1 || seconds_ > kLongestStallSeconds)
        return;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGUSR2, &action, nullptr) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
        char bytes[16];
        // Emptied before sleeping, so signals that came close together cost one sleep; the
        // non-blocking read ends the loop.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::seconds(seconds_));
    });
}

StallOnSignal::~StallOnSignal() = default;

} // namespace lumivane
