#pragma once
// The picture worker: every read of a picture file for the slide view happens on its one
// thread, so a picture folder on a share or stick that stops answering never holds the
// GUI thread for longer than a stated bound.
//
// Load reads a file for showing now. It takes the picture prepared ahead when that is
// still valid (below), decodes the file otherwise, and waits for the worker at most the
// load bound. Past the bound the load fails, and while that read has not ended every
// later Load fails at once, without waiting again: a hung share costs the GUI thread one
// bound, not one per load. When the stuck read ends after all, its picture is kept as
// the prepared one, so a later load of that file can take it.
//
// Request names the files likely to be loaded next, most likely first, with the area
// each will be shown in; the worker decodes them one after the other with a PictureLoader
// of its own, resamples each to the fit of its area (what the view keeps, and the source
// of any later refit) and converts it to sRGB where the file declares other colours
// (PictureLoader::LoadFitted: a JPEG is shrunk to its fit as its rows are decoded, so no
// buffer of its decoded size is made), resamples it to the size it will be drawn at when
// that differs, and drops the decoded pixels. A load makes its picture the same way. At most kMaxPrepared pictures are prepared, counting the one being
// decoded ahead; a newer set of requests keeps those of its files already prepared, drops
// the others and the result of a decode still running for a file it no longer names. When
// the worker runs out of work, its loader gives back the decode buffers it kept.
//
// A large picture (prepared pixels above kLargePictureBytes: a photo on a screen larger
// than about 2560x1600) leaves room for no second one: a file after the most likely one is
// decoded only while no large picture is held ahead, and kept only when its own picture is
// not large either; a large picture is held only for the most likely file; and a load
// that decodes its file gives up the large pictures held ahead before it decodes (the
// neighbours of the file it loads are asked for after it). So on a 4K screen the show
// holds the picture on show and the one its tick (and the key along the order) goes to,
// a key against the order decodes its picture when pressed, and no more than two large
// pictures are held at any moment.
//
// A prepared picture is handed over only for the same path and area, and only while the
// file is the one that was decoded: the same device, inode, size, modification and
// status-change time when the decode began, when it ended and at the load (that last look
// happens on the worker too, as a stat can hang on a share). File times are coarse (a step
// of a few milliseconds, two seconds on FAT), so a file rewritten within one step of its
// last change could look unchanged: a file whose status changed less than the settle time
// before the decode began is not kept as prepared. In every other case, a failed decode
// included, the load decodes the file itself; what is shown is always what a load at that
// moment gives.
//
// One thread, one job at a time, a load before any request. One load is pending or
// running at a time.
//
// The worker's state is shared with its thread, so the thread may outlive this object:
// going away waits at most kWorkerStopWaitBound for it and otherwise leaves it to end on its
// own (a read stuck in the kernel cannot be broken off, and joining it would hang exit).
#include "FileStamp.h"
#include "PictureLoader.h"

#include <QImage>
#include <QSize>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivane {

struct PreparedPicture {
    // pixels hold the picture resampled to its fit into the area it was read for (the
    // largest it can be shown at), or as decoded when it has no fit.
    LoadedPicture picture;
    // The pixels resampled to the display size; null when none was asked for, the pixels
    // themselves (shared) when that is their size.
    QImage display;
};

class PicturePrefetcher {
public:
    // Gives, from the upright size of the decoded picture, the size in device pixels it
    // will be drawn at; an empty size asks for no resample. Runs on the worker thread, so
    // it may use only what it holds by value.
    using DisplaySizeFn = std::function<QSize(int width, int height)>;
    static constexpr std::chrono::milliseconds kSettleTime{3000};
    // How long a load waits for its file. Well above what a decode of the largest
    // picture allowed takes, and short enough that keys, Escape and the menu answer
    // within about a second and a half at the first moment of a hang.
    static constexpr std::chrono::milliseconds kLoadWaitBound{1500};
    // How long going away waits for the thread to end before leaving it behind.
    // Pictures prepared ahead at most: the two neighbours of the one on show.
    static constexpr std::size_t kMaxPrepared = 2;
    // Above this a prepared picture is large (see above): 16 MiB, a little more than a
    // 2560x1600 area filled.
    static constexpr std::size_t kLargePictureBytes = std::size_t{16} << 20;

    explicit PicturePrefetcher(std::chrono::milliseconds settleTime = kSettleTime,
        std::chrono::milliseconds loadWaitBound = kLoadWaitBound);
    ~PicturePrefetcher();
    PicturePrefetcher(const PicturePrefetcher&) = delete;
    PicturePrefetcher& operator=(const PicturePrefetcher&) = delete;

    struct Loaded {
        PreparedPicture prepared;
        bool wasPrepared = false;  // taken from a decode ahead, not decoded for this load
    };
    // Reads the picture at path for area (device pixels, as PictureLoader::Load takes
    // it). Throws PictureError when the file cannot be read or decoded, when the worker
    // does not answer within the load bound, or at once while an earlier load that
    // timed out is still running. seen, when given, receives the stamp the worker saw of
    // the file (none when it could not be looked at or the worker did not answer), on
    // success and failure alike. Throws WorkerStartError when the system refuses the
    // worker thread (nothing is then in flight, and the next call tries again).
    Loaded Load(const std::string& path, QSize area, std::optional<FileStamp>* seen = nullptr);
    struct Ahead {
        std::string path;
        QSize area;
        DisplaySizeFn displaySize;
    };
    // Replaces the files to decode ahead by these, most likely first; only the first
    // kMaxPrepared count. Throws WorkerStartError, the files asked for before left as
    // they were, when the system refuses the worker thread.
    void Request(std::vector<Ahead> files);
    // Request of one file.
    void Request(std::string path, QSize area, DisplaySizeFn displaySize);
    // Pictures prepared and held now, counting one being decoded ahead; and the most there
    // ever were at one moment.
    std::size_t PreparedCount() const;
    std::size_t MostPrepared() const;
    // The picture prepared for path and area, when there is a valid one (see above);
    // never decodes. Waits for the worker as Load does and gives nothing past the bound.
    std::optional<PreparedPicture> Take(const std::string& path, QSize area);
    // Returns once the worker has nothing to do. For tests and benchmarks: no bound.
    void WaitUntilIdle();

private:
    struct Shared;
    std::optional<PreparedPicture> serve(
        const std::string& path, QSize area, bool decode, bool* wasPrepared, std::optional<FileStamp>* seen);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;  // started by the first job
};

} // namespace lumivane
