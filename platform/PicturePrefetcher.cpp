#include "PicturePrefetcher.h"

#include <sys/stat.h>
#include <ctime>

namespace lumivane {

namespace {

std::int64_t Nanoseconds(const timespec& t)
{
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

std::optional<FileStamp> StampOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size), Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

PicturePrefetcher::PicturePrefetcher(std::chrono::milliseconds settleTime) : settleTime_(settleTime) {}

PicturePrefetcher::~PicturePrefetcher()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // A decode cannot be broken off; the longest one allowed takes well under a second.
    if (worker_.joinable())
        worker_.join();
}

void PicturePrefetcher::Request(std::string path, QSize area, DisplaySizeFn displaySize)
{
    std::optional<Result> dropped;
    std::optional<Job> replaced;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dropped = std::move(result_);
        result_.reset();
        replaced = std::move(pending_);
        pending_ = Job{std::move(path), area, std::move(displaySize), ++generation_};
        if (!worker_.joinable())
            worker_ = std::thread([this] { run(); });
    }
    work_.notify_one();
    // dropped and replaced go here, outside the lock.
}

bool PicturePrefetcher::onRequestFor(const std::string& path, QSize area) const
{
    if (pending_)
        return pending_->path == path && pending_->area == area;
    return running_ && runningGeneration_ == generation_ && runningPath_ == path && runningArea_ == area;
}

std::optional<PreparedPicture> PicturePrefetcher::Take(const std::string& path, QSize area)
{
    std::optional<Result> taken;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !onRequestFor(path, area); });
        if (result_ && result_->path == path && result_->area == area) {
            taken = std::move(result_);
            result_.reset();
        }
    }
    if (!taken || StampOf(path) != taken->stamp)
        return std::nullopt;
    return std::move(taken->prepared);
}

void PicturePrefetcher::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return !pending_ && !running_; });
}

void PicturePrefetcher::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
        if (stopping_)
            return;
        std::optional<Result> made;
        {
            const Job job = std::move(*pending_);
            pending_.reset();
            running_ = true;
            runningPath_ = job.path;
            runningArea_ = job.area;
            runningGeneration_ = job.generation;
            lock.unlock();
            made = prepare(job);
            lock.lock();
            running_ = false;
            if (made && job.generation == generation_ && !stopping_) {
                result_ = std::move(made);
                made.reset();
            }
        }
        done_.notify_all();
        if (made) {
            // A newer request came meanwhile: the picture goes, outside the lock.
            lock.unlock();
            made.reset();
            lock.lock();
        }
    }
}

std::optional<PicturePrefetcher::Result> PicturePrefetcher::prepare(const Job& job)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t beganNs = Nanoseconds(now);
    const std::optional<FileStamp> before = StampOf(job.path);
    // The status-change time moves with every write and cannot be set back, so a later
    // change gets a later one as long as this one lies more than a time step back.
    if (!before || before->changedNs > beganNs - std::chrono::nanoseconds(settleTime_).count())
        return std::nullopt;
    PreparedPicture prepared;
    try {
        prepared.picture = loader_.Load(job.path, job.area);
        const QSize size = job.displaySize ? job.displaySize(prepared.picture.width, prepared.picture.height) : QSize();
        if (!size.isEmpty())
            prepared.display = ScaleForDisplay(prepared.picture.pixels, size);
    } catch (...) {
        // The load on the GUI thread will meet the same failure, or not, on its own.
        return std::nullopt;
    }
    if (StampOf(job.path) != before)
        return std::nullopt;
    return Result{job.path, job.area, *before, std::move(prepared)};
}

} // namespace lumivane
