#pragma once
// Worker threads that may be stuck in the kernel (a read of a share that stopped
// answering).
//
// Starting: a thread the system refuses raises WorkerStartError and leaves nothing
// behind; callers start the thread before they record the work it is to do, so that a
// refusal leaves no state saying that something runs.
//
// Ending: a worker is joined once it has ended within the bound, and otherwise left to
// end on its own. Joining a stuck thread would hang the caller, at worst the program's
// exit; a thread left behind must own everything it touches.
#include "Errors.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace lumivane {

// Starts worker on body unless it runs already. Throws WorkerStartError when the system
// refuses the thread; worker is then left as it was.
template <class Body>
void StartWorker(std::thread& worker, Body&& body)
{
    if (worker.joinable())
        return;
    try {
        worker = std::thread(std::forward<Body>(body));
    } catch (const std::system_error& e) {
        throw WorkerStartError(std::string("Cannot start a worker thread: ") + e.what());
    }
}

// How long an owner going away waits for its worker thread: far above what a job on a
// file system that answers takes to notice it should stop, short enough that nobody
// waits for an exit.
inline constexpr std::chrono::milliseconds kWorkerStopWaitBound{300};

// exited is set under mutex by the thread as its last step, and done notified.
inline void JoinWithin(std::thread& worker, std::mutex& mutex, std::condition_variable& done, const bool& exited,
    std::chrono::milliseconds bound)
{
    if (!worker.joinable())
        return;
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended = done.wait_for(lock, bound, [&] { return exited; });
    }
    if (ended)
        worker.join();
    else
        worker.detach();
}

} // namespace lumivane
