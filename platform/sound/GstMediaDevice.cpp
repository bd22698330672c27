// The media device over GStreamer's playbin.
//
// Every bus message goes through a synchronous handler on the thread that posts it and is
// dropped and freed there, so no bus queue builds up over days and no GLib main loop is
// needed:
//  - ASYNC_DONE of the pipeline and the first ERROR wake the thread waiting in Open;
//  - EOS of the pipeline marks the medium as ended and reports the pending play as
//    successful; an ERROR while a play is pending reports it as a failure.
// The reports go to the player's end handler, which posts them to Qt's event loop.
//
// A looped play never ends the stream. It starts with a flushing segment seek to the
// beginning: at the end of the segment the parser or demuxer posts SEGMENT_DONE instead
// of sending end of stream, and the device's own thread answers with a non-flushing
// segment seek back to the beginning, sent upstream from the sink's pad as the sink
// itself would send it (not through the pipeline, which would hold its state lock until
// the parser's task has pushed its last data: a state change waiting for that lock
// meanwhile, to PLAYING while a short medium fills the queues in PAUSED, would never
// come). The same source, parser and decoder go on; the new
// segment's running time follows the last one's, so the sink's buffer stays full and the
// clock runs on. Close and a rewind wait for a seek back still on its way before they
// change the pipeline's state. A medium that refuses the segment seek loops the other way: from
// playbin's about-to-finish signal (on the streaming thread, when the last data of the
// medium has been decoded) the same medium is queued again, and playbin plays it right
// after the current one with no seek, no state change and no end of stream in between
// (the copy in memory is opened again by its name for each pass); that costs a new
// source, type finding and decoder at each pass. The end of a pass is known where the
// next one reaches the sink: the sink's pad sees the new segment (after the loop's seek,
// or after the new stream's start), whose running time is the moment the pass boundary
// is played. The device's thread waits until that moment on the steady clock and reports
// the pass end then, so a report comes when the pass is heard to its end, not when its
// data went into the sink's 2 s buffer.
//
// An error is the sound output's when a sink element posts it in GStreamer's resource
// domain: pulsesink does so when it cannot connect ("Failed to connect: Connection
// refused"), when the server goes away during a play ("pa_stream_writable_size() failed:
// Connection terminated", "Disconnected: Connection terminated") and when its device
// cannot be opened or written; a file that cannot be read or decoded fails in a source,
// parser or decoder, and an element inside a test's sink bin that fails on purpose
// (identity) is no sink. When the server goes as a stream is being set up, playbin may
// drop the sink's errors and report a missing plug-in, or nothing at all: a state change
// that fails without an error from the output is then checked with a sink of the same
// kind on its own, which cannot reach READY while the server does not answer.
//
// The medium plays from a copy in memory, made when it is opened (and kept while the file
// stays the same): the music may lie on a share, and a share that stops answering must
// not hold the process. A descriptor open on such a share is flushed when it is closed,
// also when the process exits, and the kernel then waits for as long as the share does
// not answer; with the copy, the file is open only while it is read, and the music goes
// on while the share hangs. After the sound output was lost the medium is opened again from
// that copy (OpenKept) without a look at the file, which would wait as long as the share.
// A file too large to copy, or one the copy cannot read, is played from where it lies,
// so its failures keep their texts.
#include "MediaDevice.h"

#include <gst/gst.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumivane {

namespace {

// How long Open waits for the medium to be ready, once the file has opened, before it
// gives up.
constexpr auto kOpenTimeout = std::chrono::seconds(10);
// How long a rewind may take to bring the first data of the medium to the sink.
constexpr GstClockTime kSeekTimeoutNs = 5 * GST_SECOND;
// The failure of an open whose medium holds no sound.
constexpr const char* kNoSoundText = "The file holds no sound";
// How long a refused play waits for the error behind the refusal.
constexpr auto kRefusalErrorWait = std::chrono::seconds(1);

// playbin's "flags": audio only. A cover picture inside an mp3 must not open a video
// window, and no subtitle file next to it is looked for.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// The program's sound output: a background loop needs no short periods, and each period
// is a wake-up of the sink's thread and of the sound server.
constexpr gint64 kOutputBufferUs = 2'000'000;
constexpr gint64 kOutputPeriodUs = 500'000;
// A medium shorter than this (twice the output's buffer) is rewound through READY.
constexpr std::int64_t kShortMediumMs = 2 * kOutputBufferUs / 1000;

// The largest file played from a copy in memory: over two hours of music at 256 kbit/s.
constexpr off_t kLargestCopyBytes = kLargestMusicCopyBytes;

// A regular file copied into memory, and what it was copied from.
class MemoryCopy {
public:
    MemoryCopy() = default;
    MemoryCopy(const MemoryCopy&) = delete;
    MemoryCopy& operator=(const MemoryCopy&) = delete;
    ~MemoryCopy() { drop(); }

    // A name that opens the copy of fileName, made now or kept from before while the file
    // has the same identity, size and modification time; empty when there is none (the
    // file is missing, no regular file, too large, or its read failed).
    std::string NameFor(const std::string& fileName)
    {
        struct stat st {};
        if (::stat(fileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLargestCopyBytes) {
            drop();
            return {};
        }
        if (fd_ < 0 || !sameFile(st))
            copy(fileName, st);
        return keptName();
    }

    // The name that opens the copy kept of fileName, without a look at the file; empty
    // when none is kept of it.
    std::string KeptNameFor(const std::string& fileName) const
    {
        return fileName == sourceName_ ? keptName() : std::string();
    }

private:
    std::string keptName() const { return fd_ < 0 ? std::string() : "/proc/self/fd/" + std::to_string(fd_); }

    bool sameFile(const struct stat& st) const
    {
        return st.st_dev == source_.st_dev && st.st_ino == source_.st_ino && st.st_size == source_.st_size
            && st.st_mtim.tv_sec == source_.st_mtim.tv_sec && st.st_mtim.tv_nsec == source_.st_mtim.tv_nsec;
    }

    void copy(const std::string& fileName, const struct stat& st)
    {
        drop();
        const int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (in < 0)
            return;
        const int out = ::memfd_create("lumivane-music", MFD_CLOEXEC);
        bool ok = out >= 0;
        std::vector<char> buffer(ok ? 1 << 18 : 0);
        for (off_t total = 0; ok;) {
            const ssize_t got = ::read(in, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || (total += got) > kLargestCopyBytes) {
                ok = got == 0;
                break;
            }
            ok = writeAll(out, buffer.data(), static_cast<size_t>(got));
        }
        ::close(in);
        if (!ok) {
            if (out >= 0)
                ::close(out);
            return;
        }
        fd_ = out;
        source_ = st;
        sourceName_ = fileName;
    }

    static bool writeAll(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t put = ::write(fd, data, size);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                return false;
            data += put;
            size -= static_cast<size_t>(put);
        }
        return true;
    }

    void drop()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        sourceName_.clear();
    }

    int fd_ = -1;
    struct stat source_ {};
    std::string sourceName_;  // the name the copy was made from
};

bool IsOutputError(GstMessage* message, const GError* error)
{
    GstObject* source = GST_MESSAGE_SRC(message);
    return error && error->domain == GST_RESOURCE_ERROR && source && GST_IS_ELEMENT(source)
        && GST_OBJECT_FLAG_IS_SET(source, GST_ELEMENT_FLAG_SINK);
}

// The sink for an empty description: pulsesink with the buffers above, or none (playbin
// chooses) where GStreamer has no pulsesink.
GstElement* MakeProgramSink()
{
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (sink)
        g_object_set(sink, "buffer-time", kOutputBufferUs, "latency-time", kOutputPeriodUs, nullptr);
    return sink;
}

std::string TakeErrorText(GError* error)
{
    std::string text = error && error->message ? error->message : "";
    if (error)
        g_error_free(error);
    return text;
}

class GstMediaDevice final : public MediaDevice {
public:
    explicit GstMediaDevice(std::string audioSink) : audioSink_(std::move(audioSink)) {}
    ~GstMediaDevice() override
    {
        Close();
        stopLoopThread();
    }

    void SetEndHandler(EndHandler handler) override
    {
        std::lock_guard lock(mutex_);
        endHandler_ = std::move(handler);
    }

    OpenResult Open(const std::string& fileName) override;
    std::optional<OpenResult> OpenKept(const std::string& fileName) override;
    void Close() override;
    std::int64_t PositionMs() override;
    std::int64_t LengthMs() override;
    bool SeekToStart() override;
    bool Play() override { return startPlaying(false); }
    bool CanLoop() override { return pipeline_ && sinkWatched_; }
    bool PlayLooped() override { return CanLoop() && startPlaying(true); }
    bool SetPaused(bool paused) override;
    MediaFailure LastFailure() override
    {
        std::lock_guard lock(mutex_);
        return {errorText_, outputLost_};
    }

private:
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    void handleMessage(GstMessage* message);
    static void onAboutToFinish(GstElement* playbin, gpointer self);
    static GstPadProbeReturn onSinkEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn onFirstSample(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    // Whether the medium that prerolled holds any sound: it has a length other than 0, and
    // its stream did not reach the sink's end before a sample.
    bool holdsSound();
    // The next pass has reached the sink with this segment: its end is due when the
    // pipeline's clock reaches the segment's start.
    void schedulePassEnd(const GstSegment& segment);
    bool startPlaying(bool looped);
    // Ends a looped play: no pass is queued again and no pass end is reported. Under mutex_.
    void stopLoop();
    // Waits until no seek back of the loop is on its way through the pipeline; before a
    // state change. Under mutex_, which it releases while it waits.
    void waitForLoopSeek(std::unique_lock<std::mutex>& lock);
    // A looped play by segment seeks from the current position; false when the medium
    // refuses the seek.
    bool startSegmentLoop();
    // Seeks the segment loop back to the beginning, once its segment is done, and reports
    // the pass ends when they are due; runs while a medium is open.
    void runLoopThread();
    void stopLoopThread();
    // The loop's seek back to the beginning, on the loop thread; lock held on entry and
    // on return, released during the seek.
    void seekLoopBack(std::unique_lock<std::mutex>& lock);
    OpenResult fail(MediaFailure failure);
    // Opens what name names as the medium: the copy in memory, or the file where it lies.
    OpenResult openMedium(const std::string& name);
    // The sink the medium plays through: as described, or the program's; null for
    // playbin's own choice.
    GstElement* makeSink(GError** error) const;
    // After a failure that no error of the output explains: when a sink of the same kind
    // on its own cannot reach READY, the failure is the output's.
    void blameOutputIfItFails();

    const std::string audioSink_;
    GstElement* pipeline_ = nullptr;
    std::string uri_;           // of the open medium; queued again at each pass of a loop
    bool sinkWatched_ = false;  // the sink's pad tells where each pass begins
    std::thread loopThread_;
    MemoryCopy copy_;  // of the medium opened last; outlives a Close for the next Open

    // Shared with the threads that post bus messages.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool prerolled_ = false;
    bool failed_ = false;
    std::string errorText_;      // the first error's text
    bool outputLost_ = false;    // the first error was the sound output's
    bool atEnd_ = false;         // the medium played to its end and was not moved since
    bool playPending_ = false;   // a play whose end has not been reported yet
    bool looping_ = false;       // the pending play is looped: each pass follows by itself
    bool segmentLoop_ = false;   // it loops by segment seeks (else by queueing the medium again)
    bool segmentRefused_ = false;  // the open medium refused a segment loop: it loops by re-queue
    bool loopSeekDue_ = false;   // the segment is done: the loop thread seeks back
    bool loopSeeking_ = false;   // the loop thread's seek back is on its way through the pipeline
    std::condition_variable loopSeekEnded_;
    int boundariesDue_ = 0;      // seeks back whose segment has not reached the sink yet
    GstPad* sinkPad_ = nullptr;  // where the seeks back are sent from; while a medium is open
    unsigned loopSerial_ = 0;    // counts the loops ended, so that a seek knows its own
    bool finishUnqueued_ = false;  // about-to-finish came and queued nothing
    int streamsAtSink_ = 0;      // streams begun at the sink since the medium was opened or restarted
    bool sampleAtSink_ = false;  // a sample reached the sink since the medium was opened
    bool endAtSink_ = false;     // the end of the stream reached the sink since then
    bool segmentDue_ = false;    // a stream began at the sink and its segment has not come yet
    std::deque<std::chrono::steady_clock::time_point> passEnds_;  // due reports, in order
    bool loopThreadStop_ = false;
    std::condition_variable loopThreadWake_;
    EndHandler endHandler_;
};

GstBusSyncReply GstMediaDevice::onBusMessage(GstBus*, GstMessage* message, gpointer self)
{
    static_cast<GstMediaDevice*>(self)->handleMessage(message);
    // A sync handler that drops a message owns it: the bus frees only what it queues.
    // Every pass of the loop posts dozens of messages (state changes, stream status,
    // end of stream), so one left here is memory lost for good at each pass.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void GstMediaDevice::handleMessage(GstMessage* message)
{
    const bool fromPipeline = GST_MESSAGE_SRC(message) == GST_OBJECT_CAST(pipeline_);
    int ended = 0;
    std::lock_guard lock(mutex_);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        if (fromPipeline)
            prerolled_ = true;
        break;
    case GST_MESSAGE_SEGMENT_DONE:
        if (fromPipeline && looping_ && segmentLoop_) {
            // Seeking here, on the streaming thread that posts it, would wait for that
            // thread's own task to pause.
            loopSeekDue_ = true;
            loopThreadWake_.notify_all();
        }
        return;
    case GST_MESSAGE_EOS:
        if (fromPipeline) {
            // A loop ends here only if its medium could not be queued again, or its
            // segment seek was taken as a plain one: the next loop queues it again.
            if (looping_ && segmentLoop_)
                segmentRefused_ = true;
            stopLoop();
            atEnd_ = true;
            ended = kNoticeSuccessful;
        }
        break;
    case GST_MESSAGE_ERROR:
        if (!failed_) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            outputLost_ = IsOutputError(message, error);
            errorText_ = TakeErrorText(error);
            failed_ = true;
        }
        stopLoop();
        ended = kNoticeFailure;
        break;
    default:
        return;
    }
    changed_.notify_all();
    // Reported under the lock, so that Close and SetEndHandler wait for a report that is
    // under way and none reaches a handler that has gone.
    if (ended && playPending_) {
        playPending_ = false;
        if (endHandler_)
            endHandler_(ended, MediaFailure{errorText_, outputLost_});
    }
}

void GstMediaDevice::onAboutToFinish(GstElement* playbin, gpointer self)
{
    auto* device = static_cast<GstMediaDevice*>(self);
    {
        std::lock_guard lock(device->mutex_);
        if (!device->looping_ || device->segmentLoop_) {
            // Before a looped play is asked for (a short medium is decoded whole while it
            // prerolls), or in a play that ends: the medium ends here.
            device->finishUnqueued_ = true;
            return;
        }
    }
    // Outside the lock: playbin takes its own locks here, and its threads post messages
    // whose handler takes ours.
    g_object_set(playbin, "uri", device->uri_.c_str(), nullptr);
}

GstPadProbeReturn GstMediaDevice::onSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    auto* device = static_cast<GstMediaDevice*>(self);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
        std::lock_guard lock(device->mutex_);
        ++device->streamsAtSink_;
        device->segmentDue_ = true;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        std::lock_guard lock(device->mutex_);
        device->endAtSink_ = true;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
        bool passBoundary = false;
        {
            std::lock_guard lock(device->mutex_);
            // In a loop by segment seeks the segment that the seek back brings is the
            // boundary. Otherwise a segment after a flushing seek begins no stream, and
            // the first stream is the medium's beginning, not a boundary between passes.
            passBoundary = device->looping_
                && (device->segmentLoop_ ? device->boundariesDue_ > 0
                                         : device->segmentDue_ && device->streamsAtSink_ > 1);
            if (device->segmentLoop_ && device->boundariesDue_ > 0)
                --device->boundariesDue_;
            device->segmentDue_ = false;
        }
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (passBoundary && segment)
            device->schedulePassEnd(*segment);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn GstMediaDevice::onFirstSample(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* device = static_cast<GstMediaDevice*>(self);
    std::lock_guard lock(device->mutex_);
    device->sampleAtSink_ = true;
    return GST_PAD_PROBE_REMOVE;
}

bool GstMediaDevice::holdsSound()
{
    gint64 lengthNs = -1;
    if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &lengthNs) && lengthNs == 0)
        return false;
    // The sink prerolls on its first sample, or on the end of a stream that has none.
    std::lock_guard lock(mutex_);
    return sampleAtSink_ || !endAtSink_;
}

void GstMediaDevice::schedulePassEnd(const GstSegment& segment)
{
    // The pass boundary is played when the pipeline's clock reaches base time plus the
    // running time of the new segment's start (playbin's stream synchroniser carries the
    // running time on across passes).
    GstClockTimeDiff waitNs = 0;
    const guint64 runningNs = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, segment.start);
    if (GstClock* clock = gst_element_get_clock(pipeline_)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(pipeline_);
        if (GST_CLOCK_TIME_IS_VALID(runningNs) && GST_CLOCK_TIME_IS_VALID(now) && GST_CLOCK_TIME_IS_VALID(base))
            waitNs = GST_CLOCK_DIFF(now, base + runningNs);
        gst_object_unref(clock);
    }
    const auto due = std::chrono::steady_clock::now() + std::chrono::nanoseconds(std::max<GstClockTimeDiff>(waitNs, 0));
    std::lock_guard lock(mutex_);
    if (!looping_)
        return;
    passEnds_.push_back(due);
    loopThreadWake_.notify_all();
}

void GstMediaDevice::stopLoop()
{
    looping_ = segmentLoop_ = loopSeekDue_ = false;
    boundariesDue_ = 0;
    ++loopSerial_;
    passEnds_.clear();
}

void GstMediaDevice::waitForLoopSeek(std::unique_lock<std::mutex>& lock)
{
    loopSeekEnded_.wait(lock, [this] { return !loopSeeking_; });
}

bool GstMediaDevice::startSegmentLoop()
{
    // A medium that ended stands at its end; any other stands where it was put.
    gint64 startNs = 0;
    bool atEnd = false;
    {
        // Armed before the seek: a short medium may reach the segment's end while it
        // prerolls.
        std::lock_guard lock(mutex_);
        atEnd = atEnd_;
        looping_ = segmentLoop_ = true;
    }
    if (atEnd || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &startNs) || startNs < 0)
        startNs = 0;
    const bool seeked = gst_element_seek(pipeline_, 1.0, GST_FORMAT_TIME,
                            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, startNs, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)
        && gst_element_get_state(pipeline_, nullptr, nullptr, kSeekTimeoutNs) != GST_STATE_CHANGE_FAILURE;
    std::lock_guard lock(mutex_);
    if (seeked) {
        atEnd_ = false;
    } else {
        stopLoop();
        segmentRefused_ = true;
    }
    return seeked;
}

void GstMediaDevice::seekLoopBack(std::unique_lock<std::mutex>& lock)
{
    loopSeekDue_ = false;
    if (!sinkPad_)
        return;
    const unsigned serial = loopSerial_;
    // Each seek back brings one segment to the sink, in order.
    ++boundariesDue_;
    // The device's own reference: a Close may drop the pad meanwhile.
    GstPad* pad = GST_PAD(gst_object_ref(sinkPad_));
    // The seek goes up from the sink's pad with no lock of the pipeline's, so nothing in
    // GStreamer keeps a state change from meeting it: a pipeline taken down while the
    // seek was still inside it, and then freed, was left with a demuxer's task that the
    // seek had started again running on freed memory (a crash, or GStreamer's abort when
    // that task joined itself). Every state change of the worker waits for the seek
    // instead (waitForLoopSeek). It ends without help: it is sent once the demuxer's task
    // has paused at the end of its segment, so no streaming thread holds it for long.
    loopSeeking_ = true;
    lock.unlock();
    const bool seeked = gst_pad_push_event(pad,
        gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE,
            GST_CLOCK_TIME_NONE));
    gst_object_unref(pad);
    lock.lock();
    loopSeeking_ = false;
    loopSeekEnded_.notify_all();
    if (seeked || serial != loopSerial_)
        return;
    // The medium refused to go round again: it ends here, as a play does, and the next
    // loop queues it again.
    segmentRefused_ = true;
    stopLoop();
    atEnd_ = true;
    if (playPending_) {
        playPending_ = false;
        if (endHandler_)
            endHandler_(kNoticeSuccessful, MediaFailure{});
    }
}

void GstMediaDevice::runLoopThread()
{
    std::unique_lock lock(mutex_);
    while (!loopThreadStop_) {
        if (loopSeekDue_) {
            seekLoopBack(lock);
            continue;
        }
        if (passEnds_.empty()) {
            loopThreadWake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < passEnds_.front()) {
            loopThreadWake_.wait_until(lock, passEnds_.front());
            continue;
        }
        passEnds_.pop_front();
        // Under the lock, as every report: Close and SetEndHandler wait for it.
        if (looping_ && playPending_ && endHandler_)
            endHandler_(kNoticePassEnded, MediaFailure{});
    }
}

void GstMediaDevice::stopLoopThread()
{
    if (!loopThread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        loopThreadStop_ = true;
        loopThreadWake_.notify_all();
    }
    loopThread_.join();
    std::lock_guard lock(mutex_);
    loopThreadStop_ = false;
}

GstElement* GstMediaDevice::makeSink(GError** error) const
{
    return audioSink_.empty() ? MakeProgramSink() : gst_parse_bin_from_description(audioSink_.c_str(), TRUE, error);
}

void GstMediaDevice::blameOutputIfItFails()
{
    {
        std::lock_guard lock(mutex_);
        if (outputLost_)
            return;
    }
    GError* error = nullptr;
    GstElement* probe = makeSink(&error);
    if (!probe) {
        g_clear_error(&error);
        return;
    }
    gst_object_ref_sink(probe);
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(probe, bus);
    const bool works = gst_element_set_state(probe, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    std::string text;
    if (GstMessage* message = works ? nullptr : gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        gst_message_parse_error(message, &error, nullptr);
        text = TakeErrorText(error);
        gst_message_unref(message);
    }
    gst_element_set_state(probe, GST_STATE_NULL);
    // The messages left on the bus hold the probe's elements, and the elements the bus:
    // dropped, both go.
    gst_bus_set_flushing(bus, TRUE);
    gst_element_set_bus(probe, nullptr);
    gst_object_unref(probe);
    gst_object_unref(bus);
    if (works)
        return;
    std::lock_guard lock(mutex_);
    failed_ = outputLost_ = true;
    errorText_ = text.empty() ? "The sound output does not answer" : text;
}

MediaDevice::OpenResult GstMediaDevice::fail(MediaFailure failure)
{
    Close();
    return {false, std::move(failure)};
}

MediaDevice::OpenResult GstMediaDevice::Open(const std::string& fileName)
{
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error))
        return fail({TakeErrorText(error)});

    const std::string copyName = copy_.NameFor(fileName);
    return openMedium(copyName.empty() ? fileName : copyName);
}

std::optional<MediaDevice::OpenResult> GstMediaDevice::OpenKept(const std::string& fileName)
{
    // A copy is kept only after an Open that got past GStreamer's initialisation.
    const std::string copyName = copy_.KeptNameFor(fileName);
    if (copyName.empty())
        return std::nullopt;
    return openMedium(copyName);
}

MediaDevice::OpenResult GstMediaDevice::openMedium(const std::string& name)
{
    GError* error = nullptr;
    // A relative name counts from the current directory; every byte of the name is kept,
    // escaped as a URI needs it (spaces, quotes, '#', '%', non-ASCII).
    gchar* uri = gst_filename_to_uri(name.c_str(), &error);
    if (!uri)
        return fail({TakeErrorText(error)});
    pipeline_ = gst_element_factory_make("playbin", nullptr);
    if (!pipeline_) {
        g_free(uri);
        return fail({"no element \"playbin\""});
    }
    gst_object_ref_sink(pipeline_);
    uri_ = uri;
    g_object_set(pipeline_, "uri", uri, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    g_free(uri);
    g_signal_connect(pipeline_, "about-to-finish", G_CALLBACK(&GstMediaDevice::onAboutToFinish), this);
    GstElement* sink = makeSink(&error);
    if (!sink && !audioSink_.empty())
        return fail({TakeErrorText(error)});
    if (sink) {
        // The sink's pad is where a pass's data is last seen before it is played.
        if (GstPad* pad = gst_element_get_static_pad(sink, "sink")) {
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &GstMediaDevice::onSinkEvent, this, nullptr);
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &GstMediaDevice::onFirstSample, this, nullptr);
            std::lock_guard lock(mutex_);
            sinkPad_ = pad;
            sinkWatched_ = true;
        }
        g_object_set(pipeline_, "audio-sink", sink, nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        prerolled_ = failed_ = outputLost_ = atEnd_ = playPending_ = segmentDue_ = finishUnqueued_ = false;
        sampleAtSink_ = endAtSink_ = false;
        segmentRefused_ = false;
        streamsAtSink_ = 0;
        stopLoop();
        errorText_.clear();
    }
    if (sinkWatched_ && !loopThread_.joinable())
        loopThread_ = std::thread([this] { runLoopThread(); });
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &GstMediaDevice::onBusMessage, this, nullptr);
    gst_object_unref(bus);

    const GstStateChangeReturn change = gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    std::unique_lock lock(mutex_);
    if (change == GST_STATE_CHANGE_SUCCESS || change == GST_STATE_CHANGE_NO_PREROLL)
        prerolled_ = true;
    // Some failures (a stream of no known type) post their error without failing the
    // state change, so the wait ends on the first error as well.
    const bool ready = change != GST_STATE_CHANGE_FAILURE
        && changed_.wait_for(lock, kOpenTimeout, [this] { return prerolled_ || failed_; }) && !failed_;
    if (ready) {
        lock.unlock();
        // ASYNC_DONE comes just before the pipeline takes its new state: wait for that
        // too, so that the medium is wholly ready when Open returns.
        if (gst_element_get_state(pipeline_, nullptr, nullptr, kSeekTimeoutNs) != GST_STATE_CHANGE_FAILURE) {
            if (holdsSound())
                return {true, {}};
            // A medium with headers and no samples (a WAV whose data is empty) ends as it
            // begins: a loop of it would go round as fast as the threads can. It fails as
            // a file that cannot be played.
            MediaFailure failure{kNoSoundText};
            {
                std::lock_guard failedLock(mutex_);
                failed_ = true;
                errorText_ = failure.text;
            }
            return fail(std::move(failure));
        }
    } else {
        lock.unlock();
    }
    blameOutputIfItFails();
    lock.lock();
    MediaFailure failure{errorText_, outputLost_};
    lock.unlock();
    return fail(std::move(failure));
}

void GstMediaDevice::Close()
{
    if (!pipeline_)
        return;
    GstPad* sinkPad = nullptr;
    {
        // With the loop stopped and the pad gone no seek back starts any more; one on
        // its way ends before the pipeline goes down.
        std::unique_lock lock(mutex_);
        playPending_ = false;
        stopLoop();
        std::swap(sinkPad, sinkPad_);
        waitForLoopSeek(lock);
    }
    if (sinkPad)
        gst_object_unref(sinkPad);
    // Going to NULL stops the streaming threads and waits for them.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    sinkWatched_ = false;
    uri_.clear();
}

std::int64_t GstMediaDevice::LengthMs()
{
    gint64 lengthNs = -1;
    if (!pipeline_ || !gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &lengthNs) || lengthNs < 0)
        return -1;
    return lengthNs / GST_MSECOND;
}

std::int64_t GstMediaDevice::PositionMs()
{
    bool atEnd = false;
    {
        std::lock_guard lock(mutex_);
        atEnd = atEnd_;
    }
    // At the end the sink's position may lag the length by a fraction of a buffer; the
    // player needs the two equal there.
    if (atEnd)
        return LengthMs();
    gint64 positionNs = 0;
    if (!pipeline_ || !gst_element_query_position(pipeline_, GST_FORMAT_TIME, &positionNs) || positionNs < 0)
        return 0;
    return positionNs / GST_MSECOND;
}

bool GstMediaDevice::SeekToStart()
{
    if (!pipeline_)
        return false;
    // A flushing seek in PAUSED, as a medium that ended stands still: the play that follows
    // starts it (in PLAYING it would start streaming before that play is armed). After a
    // flushing seek pulsesink's clock jumps or stands still when its buffer holds the whole
    // medium, so that the next pass ends at once, cut off, or never: a short medium goes
    // down to READY and up to PAUSED instead, which starts the stream afresh with a new
    // ring buffer and clock, at the cost of finding its type and decoder again.
    // An error on the way (the sound server went away meanwhile) refuses the play that
    // follows: no play is pending now to report it.
    // A looped play stops here; the medium it leaves may have its next pass queued
    // already, which only READY discards.
    bool wasLooping = false;
    {
        std::unique_lock lock(mutex_);
        wasLooping = looping_;
        stopLoop();
        waitForLoopSeek(lock);
    }
    const bool shortMedium = wasLooping || LengthMs() < kShortMediumMs;
    {
        std::lock_guard lock(mutex_);
        failed_ = outputLost_ = atEnd_ = false;
        errorText_.clear();
        if (shortMedium) {
            streamsAtSink_ = 0;
            finishUnqueued_ = false;
        }
    }
    const bool changed = (shortMedium
                                 ? gst_element_set_state(pipeline_, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE
                                     && gst_element_set_state(pipeline_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
                                 : gst_element_set_state(pipeline_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
                                     && gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                         static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0))
        && gst_element_get_state(pipeline_, nullptr, nullptr, kSeekTimeoutNs) != GST_STATE_CHANGE_FAILURE;
    {
        std::lock_guard lock(mutex_);
        if (changed && !failed_)
            return true;
    }
    blameOutputIfItFails();
    return false;
}

bool GstMediaDevice::startPlaying(bool looped)
{
    if (!pipeline_)
        return false;
    bool segment = false;
    {
        // A medium that failed while no play was pending (during a rewind, or while it
        // stood still) does not play: its error would never be reported.
        std::lock_guard lock(mutex_);
        if (failed_)
            return false;
        segment = looped && !segmentRefused_;
    }
    // Before the state goes to PLAYING, so that the first pass is the segment's.
    segment = segment && startSegmentLoop();
    bool restart = false;
    {
        std::unique_lock lock(mutex_);
        looping_ = looped;
        segmentLoop_ = segment;
        // The medium's about-to-finish has passed unanswered: it would end after this
        // pass. Restarted through READY it is decoded again with the loop armed. (The
        // segment loop's flushing seek has decoded it anew already.)
        restart = looped && !segment && finishUnqueued_;
        if (restart) {
            finishUnqueued_ = false;
            streamsAtSink_ = 0;
            waitForLoopSeek(lock);
        }
    }
    const bool restarted = !restart
        || (gst_element_set_state(pipeline_, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE
            && gst_element_set_state(pipeline_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE
            && gst_element_get_state(pipeline_, nullptr, nullptr, kSeekTimeoutNs) != GST_STATE_CHANGE_FAILURE);
    bool go = restarted;
    {
        // An error on the way to PAUSED came while no play was pending: it refuses this one.
        std::lock_guard lock(mutex_);
        go = go && !failed_;
        if (go)
            playPending_ = true;
    }
    if (go && gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
        return true;
    {
        std::unique_lock lock(mutex_);
        // The error behind the failed change may come a moment later from a streaming
        // thread; LastFailure must say whose failure it was.
        changed_.wait_for(lock, kRefusalErrorWait, [this] { return failed_; });
        playPending_ = false;
        stopLoop();
    }
    blameOutputIfItFails();
    return false;
}

bool GstMediaDevice::SetPaused(bool paused)
{
    if (!pipeline_)
        return false;
    {
        std::lock_guard lock(mutex_);
        if (!playPending_ || failed_)
            return false;
    }
    // PAUSED keeps the sink's buffer and the position; PLAYING goes on from there.
    return gst_element_set_state(pipeline_, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

} // namespace

std::unique_ptr<MediaDevice> MakeGstMediaDevice(std::string audioSink)
{
    return std::make_unique<GstMediaDevice>(std::move(audioSink));
}

} // namespace lumivane
