#include "FolderScanWorker.h"

#include "WorkerThread.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace lumivane {

namespace {

// Whether the first folder a scan lists, the scanned folder itself, could be listed.
class FirstListing final : public DirectorySource {
public:
    explicit FirstListing(DirectorySource& source) : source_(source) {}
    bool list(const std::string& folder, DirListing& out) override
    {
        const bool listed = source_.list(folder, out);
        if (!first_) {
            first_ = true;
            read = listed;
        }
        return listed;
    }
    bool identify(const std::string& folder, std::uint64_t& device, std::uint64_t& inode) override
    {
        return source_.identify(folder, device, inode);
    }
    bool read = true;  // nothing listed (no folder named) fails nothing

private:
    DirectorySource& source_;
    bool first_ = false;
};

} // namespace

struct FolderScanWorker::Shared {
    explicit Shared(PictureKinds kinds) : scanner(std::move(kinds)) {}

    std::shared_ptr<DirectorySource> source;
    FolderScanner scanner;  // the worker thread's alone

    mutable std::mutex mutex;
    std::condition_variable work;  // a scan asked for, or the end
    std::condition_variable done;  // a scan ended, or the thread
    std::optional<std::string> pending;
    bool busy = false;             // from Start until the scan has ended
    TextList spare;                // the worker fills this one next
    std::optional<TextList> result;
    bool resultFolderRead = true;
    std::function<void()> ready;
    bool stopping = false;
    bool exited = false;

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            work.wait(lock, [&] { return stopping || pending.has_value(); });
            if (stopping)
                break;
            const std::string path = std::move(*pending);
            pending.reset();
            TextList list = std::move(spare);
            spare = TextList();
            lock.unlock();
            FirstListing listing(*source);
            scanner.Replace(path, list, listing);
            lock.lock();
            result = std::move(list);
            resultFolderRead = listing.read;
            busy = false;
            done.notify_all();
            if (ready)
                ready();
        }
        exited = true;
        done.notify_all();
    }
};

FolderScanWorker::FolderScanWorker(std::shared_ptr<DirectorySource> source, PictureKinds kinds)
    : shared_(std::make_shared<Shared>(std::move(kinds)))
{
    // The real file system's source is a lasting object of its own.
    shared_->source = source ? std::move(source) : std::shared_ptr<DirectorySource>(&PosixDirectorySource(), [](DirectorySource*) {});
}

FolderScanWorker::~FolderScanWorker()
{
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        shared_->ready = nullptr;
    }
    shared_->work.notify_all();
    JoinWithin(worker_, shared_->mutex, shared_->done, shared_->exited, kWorkerStopWaitBound);
}

void FolderScanWorker::SetReadyHandler(std::function<void()> ready)
{
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->ready = std::move(ready);
}

bool FolderScanWorker::Start(std::string path)
{
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        if (shared_->busy)
            return false;
        // The thread first: one the system refuses leaves the worker idle, and the next
        // Start tries again.
        StartWorker(worker_, [shared = shared_] { shared->run(); });
        shared_->busy = true;
        shared_->pending = std::move(path);
    }
    shared_->work.notify_all();
    return true;
}

bool FolderScanWorker::WaitUntilIdle(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->done.wait_for(lock, bound, [&] { return !shared_->busy; });
}

bool FolderScanWorker::TakeResult(TextList& list, bool* folderRead)
{
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->result)
        return false;
    if (folderRead)
        *folderRead = shared_->resultFolderRead;
    std::swap(list, *shared_->result);
    // The list's old entries go back for the next scan, which writes its names over
    // them, so an unchanged folder costs no allocation per name.
    if (shared_->spare.capacity() < shared_->result->capacity())
        shared_->spare = std::move(*shared_->result);
    shared_->result.reset();
    return true;
}

} // namespace lumivane
