#pragma once
// The picture folder scan on a worker thread, for a folder on a share or stick that may
// stop answering: the GUI thread hands over the folder, waits for the list at most a
// bound of its own choosing, and otherwise takes it when the worker says it is ready.
//
// At most one scan is in flight: Start refuses a new one until the last has ended, so a
// hung share holds one thread and one job, never a pile of them. The state is shared
// with the thread, which may outlive this object: going away waits at most
// kWorkerStopWaitBound and otherwise leaves the thread to end on its own (a scan stuck in the
// kernel cannot be broken off, and joining it would hang exit).
#include "FolderScan.h"
#include "TextList.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace lumivane {

class FolderScanWorker {
public:

    // Scans through source (none: the real file system) for pictures of the given kinds.
    explicit FolderScanWorker(std::shared_ptr<DirectorySource> source = nullptr, PictureKinds kinds = PictureKinds());
    ~FolderScanWorker();
    FolderScanWorker(const FolderScanWorker&) = delete;
    FolderScanWorker& operator=(const FolderScanWorker&) = delete;

    // Called on the worker thread each time a scan has ended; it may only hand the news
    // over (post an event). Cleared before this object goes.
    void SetReadyHandler(std::function<void()> ready);

    // Starts ScanPictureFolder of path; false, and nothing started, while a scan is in
    // flight. Throws WorkerStartError, and nothing is in flight, when the system refuses
    // the worker thread (a later Start tries again).
    bool Start(std::string path);
    // Waits until no scan is in flight, at most bound; true when none is.
    bool WaitUntilIdle(std::chrono::milliseconds bound);
    // Swaps list with the list of the latest scan that has ended and was not taken yet,
    // and gives list's old entries to the worker to fill next time; false, and list
    // untouched, when there is none. folderRead, when given, tells whether that scan could
    // list the folder itself (a folder below it that cannot be read does not count).
    bool TakeResult(TextList& list, bool* folderRead = nullptr);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;  // started by the first scan
};

} // namespace lumivane
