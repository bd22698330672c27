#include "PicturePrefetcher.h"

#include "Errors.h"
#include "SlideLayout.h"
#include "WorkerThread.h"


#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <utility>

namespace lumivane {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t NowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

// The pixels the picture holds, its display image counted once when it shares them.
std::size_t PreparedBytes(const PreparedPicture& p)
{
    const QImage& pixels = p.picture.pixels;
    const std::size_t display = p.display.isNull() || p.display.constBits() == pixels.constBits()
        ? 0
        : static_cast<std::size_t>(p.display.sizeInBytes());
    return static_cast<std::size_t>(pixels.sizeInBytes()) + display;
}

bool Large(const PreparedPicture& p)
{
    return PreparedBytes(p) > PicturePrefetcher::kLargePictureBytes;
}

} // namespace

// The size of a picture's fit into area, the largest it can be shown at there; empty when
// the fit gives up on it.
QSize FitSize(int width, int height, QSize area)
{
    const FitResult fit = FitBounds(area.width(), area.height(), width, height, SlideBounds{});
    if (fit.stoppedEarly || fit.bounds.width <= 0 || fit.bounds.height <= 0)
        return QSize();
    return QSize(fit.bounds.width, fit.bounds.height);
}

// Everything the worker thread touches lives here, owned by the thread and the
// prefetcher together.
struct PicturePrefetcher::Shared {
    struct Job {
        std::string path;
        QSize area;
        DisplaySizeFn displaySize;
        std::uint64_t id = 0;
        bool decode = true;  // a load decodes when nothing valid was prepared; a take does not
        bool sameFile(const std::string& p, QSize a) const { return path == p && area == a; }
    };
    // A picture with the stamp its file had while it was decoded.
    struct Result {
        std::string path;
        QSize area;
        FileStamp stamp;
        PreparedPicture prepared;
    };
    struct Outcome {
        std::uint64_t id = 0;
        std::optional<PreparedPicture> picture;
        bool wasPrepared = false;
        std::string error;
        std::optional<FileStamp> seen;  // the file as the worker saw it
    };

    Shared(std::chrono::milliseconds settleTime, std::chrono::milliseconds loadWaitBound)
        : settleTime(settleTime), loadWaitBound(loadWaitBound)
    {
    }

    void run();
    // Decodes job.path. The stamp is set when the file stayed the same throughout and had
    // settled before, that is when the picture may be kept as prepared.
    // seen receives the stamp of the file when the decode began.
    std::optional<PreparedPicture> decode(
        const Job& job, std::optional<FileStamp>& stamp, std::string& error, std::optional<FileStamp>* seen = nullptr);
    std::optional<Result> prepare(const Job& job);
    bool settled(const FileStamp& stamp, std::int64_t beganNs) const
    {
        // The status-change time moves with every write and cannot be set back, so a
        // later change gets a later one as long as this one lies more than a time step back.
        return stamp.changedNs <= beganNs - std::chrono::nanoseconds(settleTime).count();
    }
    // Under the lock.
    bool wanted(const std::string& path, QSize area) const
    {
        return std::any_of(aheadSet.begin(), aheadSet.end(), [&](const Job& j) { return j.sameFile(path, area); });
    }
    std::optional<Result> takeResult(const std::string& path, QSize area)
    {
        for (auto it = results.begin(); it != results.end(); ++it)
            if (it->path == path && it->area == area) {
                std::optional<Result> taken = std::move(*it);
                results.erase(it);
                return taken;
            }
        return std::nullopt;
    }
    bool holds(const std::string& path, QSize area) const
    {
        return std::any_of(results.begin(), results.end(), [&](const Result& r) { return r.path == path && r.area == area; });
    }
    bool first(const std::string& path, QSize area) const
    {
        return !aheadSet.empty() && aheadSet.front().sameFile(path, area);
    }
    bool holdsLarge() const
    {
        return std::any_of(results.begin(), results.end(), [](const Result& r) { return Large(r.prepared); });
    }
    void counted()
    {
        mostPrepared = std::max(mostPrepared, results.size() + (aheadRunning ? 1 : 0));
    }

    const std::chrono::milliseconds settleTime;
    const std::chrono::milliseconds loadWaitBound;
    PictureLoader loader;  // the worker's alone

    mutable std::mutex mutex;
    std::condition_variable work;  // a job came, or the end
    std::condition_variable done;  // a job ended, or the thread
    std::vector<Job> aheadSet;     // the files asked for ahead, most likely first
    std::vector<Job> ahead;        // those of them not started yet, in order
    bool aheadRunning = false;
    std::string runningPath;       // the file being decoded ahead, while aheadRunning
    QSize runningArea;
    std::optional<Job> load;       // a load from its start until it ends, waited for or not
    bool loadRunning = false;
    bool loadAbandoned = false;    // its waiter gave up
    std::optional<Outcome> outcome;
    std::vector<Result> results;   // the prepared pictures held, at most kMaxPrepared
    std::size_t mostPrepared = 0;
    std::uint64_t nextId = 0;
    bool stopping = false;
    bool exited = false;
};

std::optional<PreparedPicture> PicturePrefetcher::Shared::decode(
    const Job& job, std::optional<FileStamp>& stamp, std::string& error, std::optional<FileStamp>* seen)
{
    const std::int64_t beganNs = NowNs();
    const std::optional<FileStamp> before = StampOf(job.path);
    if (seen)
        *seen = before;
    PreparedPicture prepared;
    try {
        // Only the fit is kept (as decoded when there is none): the decoded pixels go back
        // to the loader, or never exist whole. The display size is made from the fit, as the
        // view makes any other size it needs later, so a picture looks the same whichever
        // way it came.
        prepared.picture = loader.LoadFitted(
            job.path, job.area, [area = job.area](int width, int height) { return FitSize(width, height, area); });
        const QSize size = job.displaySize ? job.displaySize(prepared.picture.width, prepared.picture.height) : QSize();
        if (!size.isEmpty())
            prepared.display = ScaleForDisplay(prepared.picture.pixels, size);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    if (before && settled(*before, beganNs) && StampOf(job.path) == before)
        stamp = before;
    return prepared;
}

std::optional<PicturePrefetcher::Shared::Result> PicturePrefetcher::Shared::prepare(const Job& job)
{
    // A file that changed just now is not decoded ahead at all: it could not be kept.
    const std::optional<FileStamp> now = StampOf(job.path);
    if (!now || !settled(*now, NowNs()))
        return std::nullopt;
    std::optional<FileStamp> stamp;
    std::string error;  // the load will meet the same failure, or not, on its own
    std::optional<PreparedPicture> prepared = decode(job, stamp, error);
    if (!prepared || !stamp)
        return std::nullopt;
    return Result{job.path, job.area, *stamp, std::move(*prepared)};
}

void PicturePrefetcher::Shared::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (!stopping && !(load && !loadRunning) && ahead.empty()) {
            // Nothing to do: the buffers kept for the next decode go until there is one.
            lock.unlock();
            loader.ReleaseIdleBuffers();
            lock.lock();
        }
        work.wait(lock, [&] { return stopping || (load && !loadRunning) || !ahead.empty(); });
        if (stopping)
            break;
        // A load of the very file a request waits to decode lets that decode run first:
        // what is left of it is less than a fresh one.
        const bool aheadFirst = !ahead.empty() && load && ahead.front().sameFile(load->path, load->area);
        if (load && !loadRunning && !aheadFirst) {
            loadRunning = true;
            const Job job = *load;
            std::optional<Result> held = takeResult(job.path, job.area);
            lock.unlock();
            Outcome made;
            made.id = job.id;
            std::optional<FileStamp> stamp;
            if (held && StampOf(job.path) == held->stamp) {
                made.picture = std::move(held->prepared);
                made.wasPrepared = true;
                stamp = held->stamp;
                made.seen = held->stamp;
            } else if (job.decode) {
                // The neighbours of the file on show now are asked for after the load: a
                // large picture held ahead goes before this decode, not after it.
                held.reset();
                std::vector<Result> given;
                lock.lock();
                for (auto it = results.begin(); it != results.end();) {
                    if (Large(it->prepared)) {
                        given.push_back(std::move(*it));
                        it = results.erase(it);
                    } else {
                        ++it;
                    }
                }
                lock.unlock();
                given.clear();
                made.picture = decode(job, stamp, made.error, &made.seen);
            }
            held.reset();
            lock.lock();
            if (!loadAbandoned) {
                outcome = std::move(made);
            } else if (made.picture && stamp && !stopping && results.size() < kMaxPrepared && !aheadRunning) {
                // Nobody waits for it any more; a later load of the same file can take it.
                results.push_back(Result{job.path, job.area, *stamp, std::move(*made.picture)});
                counted();
            }
            load.reset();
            loadRunning = false;
            loadAbandoned = false;
            done.notify_all();
            if (made.picture) {
                lock.unlock();
                made.picture.reset();
                lock.lock();
            }
            continue;
        }
        const Job job = std::move(ahead.front());
        ahead.erase(ahead.begin());
        if (holds(job.path, job.area))
            continue;
        // Beside a large picture held ahead, no second one.
        if (!first(job.path, job.area) && holdsLarge())
            continue;
        aheadRunning = true;
        runningPath = job.path;
        runningArea = job.area;
        counted();
        lock.unlock();
        std::optional<Result> made = prepare(job);
        lock.lock();
        aheadRunning = false;
        // Kept only while a request still names it (a newer set may not).
        if (made && !stopping && wanted(job.path, job.area) && !holds(job.path, job.area)
            && results.size() < kMaxPrepared
            && (first(job.path, job.area) || (!Large(made->prepared) && !holdsLarge()))) {
            results.push_back(std::move(*made));
            made.reset();
        }
        counted();
        done.notify_all();
        if (made) {
            // Not wanted any more: the picture goes, outside the lock.
            lock.unlock();
            made.reset();
            lock.lock();
        }
    }
    exited = true;
    done.notify_all();
}

PicturePrefetcher::PicturePrefetcher(std::chrono::milliseconds settleTime, std::chrono::milliseconds loadWaitBound)
    : shared_(std::make_shared<Shared>(settleTime, loadWaitBound))
{
}

PicturePrefetcher::~PicturePrefetcher()
{
    std::vector<Shared::Job> dropped;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stopping = true;
        dropped = std::move(shared_->ahead);
        shared_->ahead.clear();
    }
    shared_->work.notify_all();
    JoinWithin(worker_, shared_->mutex, shared_->done, shared_->exited, kWorkerStopWaitBound);
}

void PicturePrefetcher::Request(std::vector<Ahead> files)
{
    if (files.size() > kMaxPrepared)
        files.resize(kMaxPrepared);
    std::vector<Shared::Result> dropped;
    std::vector<Shared::Job> replaced;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        Shared& s = *shared_;
        // The thread first: one the system refuses leaves the requests as they were.
        if (!files.empty())
            StartWorker(worker_, [shared = shared_] { shared->run(); });
        replaced = std::move(s.aheadSet);
        s.aheadSet.clear();
        s.ahead.clear();
        for (Ahead& f : files) {
            if (s.wanted(f.path, f.area))
                continue;
            s.aheadSet.push_back(Shared::Job{std::move(f.path), f.area, std::move(f.displaySize), ++s.nextId, true});
        }
        // Pictures prepared for a file still asked for stay, a large one only for the most
        // likely file; the others go.
        for (auto it = s.results.begin(); it != s.results.end();) {
            if (s.wanted(it->path, it->area) && (s.first(it->path, it->area) || !Large(it->prepared))) {
                ++it;
            } else {
                dropped.push_back(std::move(*it));
                it = s.results.erase(it);
            }
        }
        // Neither a file already prepared nor the one being decoded ahead is decoded again.
        for (const Shared::Job& j : s.aheadSet)
            if (!s.holds(j.path, j.area) && !(s.aheadRunning && j.sameFile(s.runningPath, s.runningArea)))
                s.ahead.push_back(j);
    }
    shared_->work.notify_all();
    // dropped and replaced go here, outside the lock.
}

void PicturePrefetcher::Request(std::string path, QSize area, DisplaySizeFn displaySize)
{
    std::vector<Ahead> files;
    files.push_back(Ahead{std::move(path), area, std::move(displaySize)});
    Request(std::move(files));
}

std::size_t PicturePrefetcher::PreparedCount() const
{
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->results.size() + (shared_->aheadRunning ? 1 : 0);
}

std::size_t PicturePrefetcher::MostPrepared() const
{
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->mostPrepared;
}

std::optional<PreparedPicture> PicturePrefetcher::serve(
    const std::string& path, QSize area, bool decode, bool* wasPrepared, std::optional<FileStamp>* seen)
{
    if (seen)
        seen->reset();
    const auto cannotOpen = [&path](const std::string& why) {
        return PictureError("Cannot open file \"" + path + "\". " + why);
    };
    Shared& s = *shared_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.load) {
        if (!decode)
            return std::nullopt;
        throw cannotOpen("An earlier read in its folder has not ended");
    }
    // The thread first: one the system refuses leaves no load that seems to run.
    StartWorker(worker_, [shared = shared_] { shared->run(); });
    const std::uint64_t id = ++s.nextId;
    s.load = Shared::Job{path, area, {}, id, decode};
    s.outcome.reset();
    s.work.notify_all();
    if (!s.done.wait_for(lock, s.loadWaitBound, [&] { return s.outcome && s.outcome->id == id; })) {
        s.loadAbandoned = true;
        if (!decode)
            return std::nullopt;
        throw cannotOpen("No answer within " + std::to_string(s.loadWaitBound.count()) + " ms");
    }
    Shared::Outcome made = std::move(*s.outcome);
    s.outcome.reset();
    lock.unlock();
    if (seen)
        *seen = made.seen;
    if (!made.picture) {
        if (!decode)
            return std::nullopt;
        throw PictureError(made.error);
    }
    if (wasPrepared)
        *wasPrepared = made.wasPrepared;
    return std::move(made.picture);
}

PicturePrefetcher::Loaded PicturePrefetcher::Load(const std::string& path, QSize area, std::optional<FileStamp>* seen)
{
    Loaded loaded;
    loaded.prepared = std::move(*serve(path, area, true, &loaded.wasPrepared, seen));
    return loaded;
}

std::optional<PreparedPicture> PicturePrefetcher::Take(const std::string& path, QSize area)
{
    return serve(path, area, false, nullptr, nullptr);
}

void PicturePrefetcher::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->done.wait(lock, [&] { return shared_->ahead.empty() && !shared_->aheadRunning && !shared_->load; });
}

} // namespace lumivane
