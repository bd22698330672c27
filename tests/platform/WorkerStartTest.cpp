// A worker thread that the system refuses leaves nothing behind that says it runs: the
// request fails with WorkerStartError, and once threads can be made again the next
// request starts the worker and is carried out. Each case runs in a child process as an
// unprivileged user whose limit of processes is set to none, so that every new thread is
// refused (root ignores that limit).
#include "Errors.h"
#include "FakeMediaDevice.h"
#include "FolderScanWorker.h"
#include "MusicPlayer.h"
#include "PicturePrefetcher.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

using namespace lumivane;
using namespace lumivane::test;

namespace {

// What the child tells: 0 when all went as it should, else the step that did not.
enum Outcome : int {
    kPassed = 0,
    kThreadsNotRefused = 1,  // the limit does not hold here: nothing can be shown
    kNotRefused = 2,         // the request did not fail with WorkerStartError
    kLeftRunning = 3,        // state says the refused work runs
    kNotAllowedAgain = 4,
    kNotCarriedOut = 5,      // with threads allowed again the request still fails
};

bool SetThreadLimit(bool none)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NPROC, &limit) != 0)
        return false;
    limit.rlim_cur = none ? 0 : limit.rlim_max;
    return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
}

bool ThreadsRefused()
{
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

template <class Request>
bool RefusedWithWorkerStartError(Request request)
{
    try {
        request();
    } catch (const WorkerStartError& e) {
        return std::string(e.what()).rfind("Cannot start a worker thread: ", 0) == 0;
    } catch (...) {
    }
    return false;
}

int FolderScan()
{
    TempDir dir;
    WriteFileBytes(dir / "a.jpg", "x");
    FolderScanWorker scanner;
    if (!SetThreadLimit(true) || !ThreadsRefused())
        return kThreadsNotRefused;
    if (!RefusedWithWorkerStartError([&] { scanner.Start(dir.str()); }))
        return kNotRefused;
    if (!scanner.WaitUntilIdle(std::chrono::milliseconds(0)))
        return kLeftRunning;
    if (!SetThreadLimit(false))
        return kNotAllowedAgain;
    TextList list;
    if (!scanner.Start(dir.str()) || !scanner.WaitUntilIdle(std::chrono::seconds(5)) || !scanner.TakeResult(list)
        || list != TextList{"a.jpg"})
        return kNotCarriedOut;
    return kPassed;
}

int PictureLoad()
{
    PicturePrefetcher prefetcher;
    if (!SetThreadLimit(true) || !ThreadsRefused())
        return kThreadsNotRefused;
    if (!RefusedWithWorkerStartError([&] { prefetcher.Load("/nonexistent/a.jpg", QSize(64, 64)); }))
        return kNotRefused;
    if (!SetThreadLimit(false))
        return kNotAllowedAgain;
    // A load still marked as running would be refused at once without reading.
    try {
        prefetcher.Load("/nonexistent/a.jpg", QSize(64, 64));
    } catch (const PictureError& e) {
        return std::string(e.what()).find("has not ended") == std::string::npos ? kPassed : kLeftRunning;
    }
    return kNotCarriedOut;
}

int MusicOpen()
{
    FakeMediaDevice device;
    device.AddMedium("a.mp3", 1000);
    MusicPlayer player(&device);
    player.musicFile = "a.mp3";
    if (!SetThreadLimit(true) || !ThreadsRefused())
        return kThreadsNotRefused;
    if (!RefusedWithWorkerStartError([&] { player.Open(); }))
        return kNotRefused;
    if (player.Opening() || player.DeviceOpen())
        return kLeftRunning;
    try {
        player.Play();
        return kLeftRunning;  // a play of a refused open
    } catch (const MusicError&) {
    }
    if (!SetThreadLimit(false))
        return kNotAllowedAgain;
    player.Open();
    return player.DeviceOpen() ? kPassed : kNotCarriedOut;
}

TEST(WorkerStart, ARefusedThreadLeavesNothingRunningAndTheNextRequestStartsIt)
{
    struct Row {
        const char* what;
        int (*body)();
    };
    const std::array rows{
        Row{"folder scan", &FolderScan},
        Row{"picture load", &PictureLoad},
        Row{"music open", &MusicOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int outcome = RunUnprivileged(row.body);
        if (outcome == kThreadsNotRefused)
            GTEST_SKIP() << "new threads cannot be refused here";
        EXPECT_EQ(outcome, kPassed);
    }
}

} // namespace
