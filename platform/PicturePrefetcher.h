#pragma once
// Decoding a picture file ahead of its load, on one worker thread.
//
// Request names a file and the area it will be shown in; the worker decodes it with a
// PictureLoader of its own and resamples it to the size it will be drawn at, while the
// GUI thread waits for its next load. Take hands the result over only for the same path
// and area, and only while the file is the one that was decoded: the same device, inode,
// size, modification and status-change time when the decode began, when it ended and at
// Take. File times are coarse (a step of a few milliseconds, two seconds on FAT), so a
// file rewritten within one step of its last change could look unchanged: a file whose
// status changed less than the settle time before the decode began is not decoded ahead.
// In every other case, a failed decode included, Take gives nothing and the caller loads
// the file itself; what is shown is always what a load at that moment gives.
//
// One job at a time: a newer request drops an older one not yet started and the result
// of one still running. At most one prepared picture is held.
#include "PictureLoader.h"

#include <QImage>
#include <QSize>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumivane {

// What identifies one state of a file's content without reading it.
struct FileStamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0, changedNs = 0;  // since the epoch
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file at path (links followed); none when it cannot be read.
std::optional<FileStamp> StampOf(const std::string& path);

struct PreparedPicture {
    LoadedPicture picture;
    QImage display;  // picture.pixels resampled to the display size; null when none was asked for
};

class PicturePrefetcher {
public:
    // Gives, from the upright size of the decoded picture, the size in device pixels it
    // will be drawn at; an empty size asks for no resample. Runs on the worker thread, so
    // it may use only what it holds by value.
    using DisplaySizeFn = std::function<QSize(int width, int height)>;
    static constexpr std::chrono::milliseconds kSettleTime{3000};

    explicit PicturePrefetcher(std::chrono::milliseconds settleTime = kSettleTime);
    // Waits for a decode in progress to end.
    ~PicturePrefetcher();
    PicturePrefetcher(const PicturePrefetcher&) = delete;
    PicturePrefetcher& operator=(const PicturePrefetcher&) = delete;

    // Starts decoding path for area (device pixels, as PictureLoader::Load takes it).
    void Request(std::string path, QSize area, DisplaySizeFn displaySize);
    // The picture prepared for path and area, when there is a valid one (see above). If
    // the worker is still on that very request, waits for it: what is left of its decode
    // is less than a fresh one.
    std::optional<PreparedPicture> Take(const std::string& path, QSize area);
    // Returns once the worker has nothing to do.
    void WaitUntilIdle();

private:
    struct Job {
        std::string path;
        QSize area;
        DisplaySizeFn displaySize;
        std::uint64_t generation = 0;
    };
    struct Result {
        std::string path;
        QSize area;
        FileStamp stamp;
        PreparedPicture prepared;
    };

    void run();
    std::optional<Result> prepare(const Job& job);
    bool onRequestFor(const std::string& path, QSize area) const;

    const std::chrono::milliseconds settleTime_;
    PictureLoader loader_;  // the worker's alone

    std::mutex mutex_;
    std::condition_variable work_;  // a request came, or the end
    std::condition_variable done_;  // a job ended
    std::optional<Job> pending_;
    bool running_ = false;
    std::string runningPath_;
    QSize runningArea_;
    std::uint64_t runningGeneration_ = 0;
    std::uint64_t generation_ = 0;  // of the latest request
    std::optional<Result> result_;
    bool stopping_ = false;
    std::thread worker_;  // started by the first request
};

} // namespace lumivane
