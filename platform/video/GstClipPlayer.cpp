// The clip player over GStreamer's playbin.
//
// Each clip gets a pipeline and a thread of its own, which builds the pipeline, takes it to
// PAUSED (the first frame decoded, scaled and held by the sink), waits for the play, takes
// it to PLAYING, and at the end of the play takes it down again. Every state change runs
// on that thread: opening the file happens in them, and a file on a share that stopped
// answering holds that thread alone, which is left to end on its own (it owns its
// pipeline). The GUI thread only sets flags and takes frames.
//
// The video goes through "videoscale ! capsfilter ! videoconvert ! capsfilter ! appsink":
// the first capsfilter asks for the size the clip is drawn at, set from the decoder's caps
// as they pass into the sink bin (a probe on its pad, before they are negotiated
// downstream), the second for BGRx (QImage::Format_RGB32 on a little-endian machine), so
// GStreamer scales and converts on its own threads and the GUI thread only copies rows to
// the backing store. The appsink syncs to the clock and
// holds at most two frames; the newest one not yet taken waits in a slot of one, and a
// notice goes to the GUI thread when the slot fills. Frames handed over wrap the mapped
// buffer; the QImage's cleanup unmaps it and gives the sample back. Without sound the
// playbin is made with video alone: no audio is decoded and no sound output opened.
//
// Bus messages go through a synchronous handler on the thread that posts them and are
// dropped there, as in the music's device.
#include "ClipPlayer.h"

#include "SlideLayout.h"
#include "WorkerThread.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lumivane {

class GstClipPlayer;

namespace {

// playbin's flags.
constexpr guint kPlayFlagVideo = 1u << 0;
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;
// No converter or scaler of playbin's own before the sink bin: the bin has its own, and
// its caps probe must see the decoder's size, not one scaled to the fit already.
constexpr guint kPlayFlagNativeVideo = 1u << 6;

constexpr const char* kNoVideoText = "The file holds no video";

// The most frame threads a software decoder runs for a clip.
constexpr unsigned kMostDecoderThreads = 4;

// How often the clip's thread looks at a preroll that is under way.
constexpr GstClockTime kPrerollLookStep = 100 * GST_MSECOND;

using Clock = std::chrono::steady_clock;

std::int64_t TicksOf(Clock::time_point when) { return when.time_since_epoch().count(); }
Clock::time_point TimeOfTicks(std::int64_t ticks) { return Clock::time_point(Clock::duration(ticks)); }

// The player that notices go to; cleared when the player goes, under the mutex, so a
// thread left behind posts nothing to it. A notice posted before runs only while the
// player lives: Qt drops queued calls whose context object is gone.
struct NoticeLink {
    std::mutex mutex;
    GstClipPlayer* target = nullptr;

    void Post(std::function<void(GstClipPlayer&)> notice);
};

// One clip: what its thread, GStreamer's threads and the GUI thread share.
struct Clip {
    enum class Stage { Preparing, Ready, Playing, Ended, Failed };

    std::string path;
    QSize area;
    bool withSound = false;
    ClipWaitBounds bounds;
    std::shared_ptr<NoticeLink> link;
    std::uint64_t serial = 0;

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Preparing;
    std::string failure;
    bool prerolled = false;   // the first frame is there (or the clip failed first)
    bool playAsked = false;
    bool stopAsked = false;
    bool exited = false;
    QSize clipSize;               // as shown, with the pixel aspect
    GstSample* first = nullptr;   // the preroll frame, until taken
    GstSample* latest = nullptr;  // the newest played frame not yet taken
    bool frameNoticePosted = false;
    std::int64_t dropped = 0;
    Clock::time_point began = Clock::now();
    // The last sign of life of the clip's reading and preroll (its thread's start, a
    // buffer out of the file, the decoder's caps, the first frame), in Clock ticks;
    // kLoadingDecoders while the decoders' libraries are being loaded. Written from
    // GStreamer's threads, so outside the mutex.
    static constexpr std::int64_t kLoadingDecoders = -1;
    std::atomic<std::int64_t> lastSign{TicksOf(Clock::now())};

    void Sign() { lastSign.store(TicksOf(Clock::now()), std::memory_order_relaxed); }

    GstElement* fit = nullptr;  // the capsfilter, set by the caps probe

    ~Clip()
    {
        if (first)
            gst_sample_unref(first);
        if (latest)
            gst_sample_unref(latest);
    }
};

// A frame as Qt draws it, and the mapped buffer it stands on.
struct MappedFrame {
    GstSample* sample;
    GstVideoFrame frame;
};

void ReleaseFrame(void* info)
{
    auto* mapped = static_cast<MappedFrame*>(info);
    gst_video_frame_unmap(&mapped->frame);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

// The sample's frame as a QImage over its buffer, or a null image when it cannot be
// mapped. Takes the sample.
QImage WrapSample(GstSample* sample)
{
    GstVideoInfo info;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    auto* mapped = new MappedFrame{sample, {}};
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)
        || !gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return QImage();
    }
    const auto* data = static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped->frame, 0));
    return QImage(data, GST_VIDEO_FRAME_WIDTH(&mapped->frame), GST_VIDEO_FRAME_HEIGHT(&mapped->frame),
        GST_VIDEO_FRAME_PLANE_STRIDE(&mapped->frame, 0), QImage::Format_RGB32, ReleaseFrame, mapped);
}

// The byte order of QImage::Format_RGB32.
const char* QtFrameFormat() { return G_BYTE_ORDER == G_LITTLE_ENDIAN ? "BGRx" : "xRGB"; }

// Why a clip's first frame is given up on at now, when its play (or its preparation) was
// asked at since; empty while it may still come: its file answered within the stall
// bound, or the decoders' libraries are still being loaded, and the overall bound has not
// passed.
std::string Overdue(const Clip& clip, Clock::time_point since, Clock::time_point now)
{
    if (now - since >= clip.bounds.firstFrame)
        return "no first frame within " + std::to_string(clip.bounds.firstFrame.count()) + " ms";
    const std::int64_t sign = clip.lastSign.load(std::memory_order_relaxed);
    if (sign != Clip::kLoadingDecoders && now - TimeOfTicks(sign) >= clip.bounds.stall)
        return "No answer within " + std::to_string(clip.bounds.stall.count()) + " ms";
    return {};
}

// How long until Overdue may change its answer for a clip that is not overdue at now.
std::chrono::milliseconds UntilOverdue(const Clip& clip, Clock::time_point since, Clock::time_point now)
{
    using std::chrono::milliseconds;
    Clock::time_point next = since + clip.bounds.firstFrame;
    const std::int64_t sign = clip.lastSign.load(std::memory_order_relaxed);
    next = sign == Clip::kLoadingDecoders ? std::min(next, now + milliseconds(100))
                                          : std::min(next, TimeOfTicks(sign) + clip.bounds.stall);
    return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(next - now));
}

// Loads the library of a plugin feature.
void LoadFeature(GstPluginFeature* feature)
{
    if (GstPluginFeature* loaded = gst_plugin_feature_load(feature))
        gst_object_unref(loaded);
}

// Loads the library of the element by that name, when there is one.
void LoadElement(const char* name)
{
    if (GstElementFactory* factory = gst_element_factory_find(name)) {
        LoadFeature(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
    }
}

// Loads, once, the libraries a clip is played with: the pipeline's own elements, the
// typefinders of the containers, their demuxers, and the highest ranked parser and decoder
// for each of the codecs clips carry. So the first clip's reading and preroll do not stand
// still while libraries are read from a cold disk (or, under a sanitizer, set up), which
// would look like a file that stopped answering.
void LoadDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* element : {"playbin", "uridecodebin", "decodebin", "filesrc", "typefind", "queue2", "multiqueue",
                 "videoscale", "videoconvert", "capsfilter", "appsink", "fakesink", "qtdemux", "matroskademux"})
            LoadElement(element);
        GList* finders = gst_type_find_factory_get_list();
        for (GList* item = finders; item; item = item->next) {
            GstTypeFindFactory* finder = GST_TYPE_FIND_FACTORY(item->data);
            GstCaps* caps = gst_type_find_factory_get_caps(finder);
            const GstStructure* found = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
            const char* name = found ? gst_structure_get_name(found) : "";
            if (g_str_equal(name, "video/quicktime") || g_str_equal(name, "video/x-matroska") || g_str_equal(name, "video/webm"))
                LoadFeature(GST_PLUGIN_FEATURE(finder));
        }
        gst_plugin_feature_list_free(finders);
        for (const GstElementFactoryListType type : {GST_ELEMENT_FACTORY_TYPE_PARSER, GST_ELEMENT_FACTORY_TYPE_DECODER}) {
            GList* all = gst_element_factory_list_get_elements(type | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO, GST_RANK_MARGINAL);
            all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
            for (const char* codec : {"video/x-h264", "video/x-h265", "video/x-vp8", "video/x-vp9"}) {
                GstCaps* caps = gst_caps_from_string(codec);
                GList* fitting = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
                if (fitting)
                    LoadFeature(GST_PLUGIN_FEATURE(fitting->data));
                gst_plugin_feature_list_free(fitting);
                gst_caps_unref(caps);
            }
            gst_plugin_feature_list_free(all);
        }
    });
}

// Under the clip's mutex.
bool SetFailure(Clip& clip, const std::string& text)
{
    if (clip.stage == Clip::Stage::Failed || clip.stage == Clip::Stage::Ended)
        return false;
    clip.failure = text.empty() ? std::string("playback failed") : text;
    clip.stage = Clip::Stage::Failed;
    clip.changed.notify_all();
    return true;
}

} // namespace

class GstClipPlayer final : public QObject, public ClipPlayer {
public:
    explicit GstClipPlayer(ClipWaitBounds bounds) : bounds_(bounds), link_(std::make_shared<NoticeLink>())
    {
        link_->target = this;
        firstFrameTimer_.setSingleShot(true);
        QObject::connect(&firstFrameTimer_, &QTimer::timeout, this, [this] { firstFrameLate(); });
    }

    ~GstClipPlayer() override
    {
        {
            std::lock_guard<std::mutex> lock(link_->mutex);
            link_->target = nullptr;
        }
        stopClip(current_);
        stopClip(prepared_);
        for (Running& running : running_)
            JoinWithin(running.thread, running.clip->mutex, running.clip->changed, running.clip->exited, kWorkerStopWaitBound);
    }

    void Prepare(const std::string& path, QSize area, bool withSound) override
    {
        reap();
        if (prepared_ && matches(*prepared_, path, area, withSound))
            return;
        stopClip(prepared_);
        prepared_ = start(path, area, withSound);
    }

    void Play(const std::string& path, QSize area, bool withSound) override
    {
        reap();
        Stop();
        std::shared_ptr<Clip> clip;
        const bool ready = prepared_ && matches(*prepared_, path, area, withSound);
        if (ready)
            clip = std::move(prepared_);
        else
            clip = start(path, area, withSound);
        // One made ready for another play is of no use now.
        stopClip(prepared_);
        stats_ = {};
        stats_.wasReady = ready;
        playStarted_ = Clock::now();
        if (!clip) {
            if (onFailed)
                onFailed("Cannot start a worker thread");
            return;
        }
        current_ = clip;
        {
            std::lock_guard<std::mutex> lock(clip->mutex);
            clip->playAsked = true;
            clip->changed.notify_all();
        }
        // A clip made ready shows its first frame now (or fails now); another one when its
        // thread has it, within the bound.
        if (!handFirstFrame())
            firstFrameTimer_.start(static_cast<int>(bounds_.stall.count()));
    }

    void Stop() override
    {
        firstFrameTimer_.stop();
        if (current_)
            tellStats();
        stopClip(current_);
        firstShown_ = false;
    }

    bool Playing() const override { return current_ != nullptr; }

    bool IsReady(const std::string& path, QSize area, bool withSound) const override
    {
        if (!prepared_ || !matches(*prepared_, path, area, withSound))
            return false;
        std::lock_guard<std::mutex> lock(prepared_->mutex);
        return prepared_->prerolled && prepared_->stage == Clip::Stage::Ready;
    }

    // Notices from the clips' threads, on the GUI thread, of the clip with serial.
    void Prerolled(std::uint64_t serial)
    {
        if (isCurrent(serial))
            handFirstFrame();
    }

    void FrameReady(std::uint64_t serial)
    {
        if (!isCurrent(serial) || !handFirstFrame())
            return;
        GstSample* sample = nullptr;
        QSize clipSize;
        {
            std::lock_guard<std::mutex> lock(current_->mutex);
            sample = current_->latest;
            current_->latest = nullptr;
            current_->frameNoticePosted = false;
            clipSize = current_->clipSize;
        }
        if (sample)
            hand(sample, clipSize, false);
    }

    void Finished(std::uint64_t serial)
    {
        if (!isCurrent(serial))
            return;
        std::string failure;
        bool failed = false;
        {
            std::lock_guard<std::mutex> lock(current_->mutex);
            failed = current_->stage == Clip::Stage::Failed;
            failure = current_->failure;
        }
        // The last frame may still wait in the slot.
        if (!failed)
            FrameReady(serial);
        Stop();
        if (failed) {
            if (onFailed)
                onFailed(failure);
        } else if (onEnded) {
            onEnded();
        }
    }

    static void Run(std::shared_ptr<Clip> clip);

private:
    struct Running {
        std::shared_ptr<Clip> clip;
        std::thread thread;
    };

    bool isCurrent(std::uint64_t serial) const { return current_ && current_->serial == serial; }

    static bool matches(const Clip& clip, const std::string& path, QSize area, bool withSound)
    {
        return clip.path == path && clip.area == area && clip.withSound == withSound;
    }

    std::shared_ptr<Clip> start(const std::string& path, QSize area, bool withSound)
    {
        auto clip = std::make_shared<Clip>();
        clip->path = path;
        clip->area = area;
        clip->withSound = withSound;
        clip->bounds = bounds_;
        clip->link = link_;
        clip->serial = ++serial_;
        // GStreamer is set up by the first clip, not at start: a show without clips never
        // loads its plugin registry. (A show with clip kinds has it already, from the check
        // of what it can play.)
        gst_init_check(nullptr, nullptr, nullptr);
        Running running{clip, {}};
        try {
            StartWorker(running.thread, [clip] { Run(clip); });
        } catch (const Error&) {
            return nullptr;
        }
        running_.push_back(std::move(running));
        return clip;
    }

    static void stopClip(std::shared_ptr<Clip>& clip)
    {
        if (!clip)
            return;
        {
            std::lock_guard<std::mutex> lock(clip->mutex);
            clip->stopAsked = true;
            clip->changed.notify_all();
        }
        clip.reset();
    }

    // Threads that ended are joined; one stuck in the kernel stays listed.
    void reap()
    {
        for (auto it = running_.begin(); it != running_.end();) {
            bool exited = false;
            {
                std::lock_guard<std::mutex> lock(it->clip->mutex);
                exited = it->clip->exited;
            }
            if (exited) {
                it->thread.join();
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Hands the current clip's first frame over, when it is there, or its failure; whether
    // the first frame has been handed over (false also after a failure).
    bool handFirstFrame()
    {
        if (!current_)
            return false;
        if (firstShown_)
            return true;
        GstSample* sample = nullptr;
        QSize clipSize;
        std::string failure;
        {
            std::lock_guard<std::mutex> lock(current_->mutex);
            if (!current_->prerolled)
                return false;
            if (current_->stage == Clip::Stage::Failed)
                failure = current_->failure;
            sample = current_->first;
            current_->first = nullptr;
            clipSize = current_->clipSize;
        }
        if (!failure.empty() || !sample) {
            if (sample)
                gst_sample_unref(sample);
            Stop();
            if (onFailed)
                onFailed(failure.empty() ? kNoVideoText : failure);
            return false;
        }
        firstShown_ = true;
        firstFrameTimer_.stop();
        stats_.firstFrameNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - playStarted_).count();
        hand(sample, clipSize, true);
        return firstShown_;
    }

    void hand(GstSample* sample, QSize clipSize, bool first)
    {
        const auto began = std::chrono::steady_clock::now();
        ClipFrame frame{WrapSample(sample), clipSize, first};
        if (!frame.image.isNull()) {
            ++stats_.framesShown;
            if (onFrame)
                onFrame(frame);
        }
        stats_.handOverNs +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
    }

    void tellStats()
    {
        if (!current_ || !onPlayStats)
            return;
        {
            std::lock_guard<std::mutex> lock(current_->mutex);
            stats_.framesDropped = current_->dropped;
        }
        onPlayStats(current_->path, stats_);
    }

    // The first frame has not come yet: the play fails when the file stopped answering
    // or the overall bound is over, and is looked at again when that may be so.
    void firstFrameLate()
    {
        if (!current_ || firstShown_)
            return;
        const Clock::time_point now = Clock::now();
        const std::string late = Overdue(*current_, playStarted_, now);
        if (late.empty()) {
            firstFrameTimer_.start(static_cast<int>(UntilOverdue(*current_, playStarted_, now).count()));
            return;
        }
        Stop();
        if (onFailed)
            onFailed(late);
    }

    ClipWaitBounds bounds_;
    std::shared_ptr<NoticeLink> link_;
    std::shared_ptr<Clip> current_;
    std::shared_ptr<Clip> prepared_;
    std::list<Running> running_;
    std::uint64_t serial_ = 0;
    bool firstShown_ = false;
    ClipPlayStats stats_;
    QTimer firstFrameTimer_;
    std::chrono::steady_clock::time_point playStarted_;
};

namespace {

void NoticeLink::Post(std::function<void(GstClipPlayer&)> notice)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!target)
        return;
    GstClipPlayer* player = target;
    QMetaObject::invokeMethod(player, [player, notice = std::move(notice)] { notice(*player); }, Qt::QueuedConnection);
}

// The decoded stream's caps reach the sink bin: the size it is shown at, and the fit asked
// of the scaler, set before the caps go on downstream.
GstPadProbeReturn OnSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    auto* clip = static_cast<Clip*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    clip->Sign();
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    GstVideoInfo video;
    if (!caps || !gst_video_info_from_caps(&video, caps) || video.width <= 0 || video.height <= 0)
        return GST_PAD_PROBE_OK;
    int width = video.width;
    const int height = video.height;
    if (video.par_n > 0 && video.par_d > 0 && video.par_n != video.par_d)
        width = static_cast<int>(static_cast<gint64>(width) * video.par_n / video.par_d);
    const FitResult fitted = FitBounds(clip->area.width(), clip->area.height(), width, height, SlideBounds{});
    const int fitWidth = std::max(2, fitted.bounds.width);
    const int fitHeight = std::max(2, fitted.bounds.height);
    GstCaps* wanted = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, fitWidth, "height", G_TYPE_INT, fitHeight,
        "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
    g_object_set(clip->fit, "caps", wanted, nullptr);
    gst_caps_unref(wanted);
    std::lock_guard<std::mutex> lock(clip->mutex);
    clip->clipSize = QSize(width, height);
    return GST_PAD_PROBE_OK;
}

GstFlowReturn OnPreroll(GstAppSink* sink, gpointer data)
{
    auto* clip = static_cast<Clip*>(data);
    GstSample* sample = gst_app_sink_pull_preroll(sink);
    if (!sample)
        return GST_FLOW_OK;
    clip->Sign();
    std::lock_guard<std::mutex> lock(clip->mutex);
    // The first preroll is the clip's first frame; it is played again as the first sample.
    if (!clip->first && !clip->prerolled)
        clip->first = sample;
    else
        gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn OnSample(GstAppSink* sink, gpointer data)
{
    auto* clip = static_cast<Clip*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    std::uint64_t notify = 0;
    {
        std::lock_guard<std::mutex> lock(clip->mutex);
        if (clip->latest) {
            gst_sample_unref(clip->latest);
            ++clip->dropped;
        }
        clip->latest = sample;
        if (!clip->frameNoticePosted) {
            clip->frameNoticePosted = true;
            notify = clip->serial;
        }
    }
    if (notify != 0)
        clip->link->Post([notify](GstClipPlayer& player) { player.FrameReady(notify); });
    return GST_FLOW_OK;
}


// Each buffer the file's source gives, pushed or pulled, is a sign of life.
GstPadProbeReturn OnSourceBuffer(GstPad*, GstPadProbeInfo*, gpointer data)
{
    static_cast<Clip*>(data)->Sign();
    return GST_PAD_PROBE_OK;
}

void OnSourceSetup(GstElement*, GstElement* source, gpointer data)
{
    if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnSourceBuffer, data, nullptr);
        gst_object_unref(pad);
    }
}

// libav's software video decoders, as each is made for a clip. Direct rendering off: with
// it, the decoder decodes into the frames it hands on, and as it still holds them for
// reference, each frame is copied whole into fresh memory on its way out; megabytes a
// frame (12 MB at 2160p) that the program's heap maps and unmaps each time (its
// M_MMAP_THRESHOLD is fixed), paid in page faults. Without it libav decodes into its own
// recycled frames and copies each into one from the decoder's recycled pool. Its frame
// threads follow the core count, each with its own frames: a bound on them bounds the
// memory a clip takes on a machine of many cores and changes nothing on a board of four.
void OnElementSetup(GstElement*, GstElement* element, gpointer)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    const gchar* name = factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : nullptr;
    if (!name || !g_str_has_prefix(name, "avdec_"))
        return;
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    const GParamSpec* rendering = g_object_class_find_property(type, "direct-rendering");
    if (rendering && rendering->value_type == G_TYPE_BOOLEAN)
        g_object_set(element, "direct-rendering", FALSE, nullptr);
    const GParamSpec* threads = g_object_class_find_property(type, "max-threads");
    const unsigned cores = std::thread::hardware_concurrency();
    if (threads && threads->value_type == G_TYPE_INT && cores > 0)
        g_object_set(element, "max-threads", static_cast<gint>(std::min(cores, kMostDecoderThreads)), nullptr);
}

// A stream that went nowhere before any video reached the sink bin: the file's streams
// are all of another kind (audio alone, played without sound).
bool IsUnlinkedWithoutVideo(const Clip& clip, const GError* error, const gchar* debug)
{
    return error && error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_FAILED && debug
        && std::strstr(debug, "not-linked") && clip.clipSize.isEmpty();
}

GstBusSyncReply OnBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    auto* clip = static_cast<Clip*>(data);
    bool finished = false;
    bool prerolled = false;
    {
        std::lock_guard<std::mutex> lock(clip->mutex);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const bool wasPlaying = clip->stage == Clip::Stage::Playing;
            const std::string text = IsUnlinkedWithoutVideo(*clip, error, debug) ? kNoVideoText
                : error && error->message                                      ? error->message
                                                                               : "";
            g_free(debug);
            if (SetFailure(*clip, text)) {
                finished = wasPlaying;
                // A clip that fails before its first frame is done preparing.
                if (!clip->prerolled) {
                    clip->prerolled = true;
                    prerolled = true;
                }
            }
            if (error)
                g_error_free(error);
            break;
        }
        case GST_MESSAGE_EOS:
            if (clip->stage == Clip::Stage::Playing) {
                clip->stage = Clip::Stage::Ended;
                clip->changed.notify_all();
                finished = true;
            }
            break;
        default: break;
        }
    }
    const std::uint64_t serial = clip->serial;
    if (finished)
        clip->link->Post([serial](GstClipPlayer& player) { player.Finished(serial); });
    else if (prerolled)
        clip->link->Post([serial](GstClipPlayer& player) { player.Prerolled(serial); });
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The sink bin: the scaler and the fit it is asked for, then the conversion to Qt's pixel
// format at the fitted size, and the sink. Scaling first, in the decoder's own format (a
// 4K clip's I420 down to the screen), then converting the smaller picture takes half the
// CPU of converting and scaling in one videoconvertscale pass, which goes through the full
// size in BGRx.
GstElement* MakeVideoSink(Clip& clip)
{
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(
        "videoscale ! capsfilter name=fit ! videoconvert ! capsfilter name=format ! appsink name=frames", TRUE, &error);
    if (!bin) {
        if (error)
            g_error_free(error);
        return nullptr;
    }
    clip.fit = gst_bin_get_by_name(GST_BIN(bin), "fit");
    GstElement* format = gst_bin_get_by_name(GST_BIN(bin), "format");
    GstCaps* qtFormat = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, QtFrameFormat(), nullptr);
    g_object_set(format, "caps", qtFormat, nullptr);
    gst_caps_unref(qtFormat);
    gst_object_unref(format);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "frames");
    g_object_set(sink, "sync", TRUE, "max-buffers", 2u, "drop", FALSE, "enable-last-sample", FALSE, "qos", TRUE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = OnPreroll;
    callbacks.new_sample = OnSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &clip, nullptr);
    gst_object_unref(sink);
    GstPad* pad = gst_element_get_static_pad(bin, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, OnSinkEvent, &clip, nullptr);
    gst_object_unref(pad);
    return bin;
}

} // namespace

void GstClipPlayer::Run(std::shared_ptr<Clip> clip)
{
    clip->lastSign.store(Clip::kLoadingDecoders);
    LoadDecoders();
    clip->Sign();
    GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = pipeline ? MakeVideoSink(*clip) : nullptr;
    gchar* uri = gst_filename_to_uri(clip->path.c_str(), nullptr);
    const auto post = [&clip](auto notice) { clip->link->Post(std::move(notice)); };
    const std::uint64_t serial = clip->serial;
    bool playing = false;
    if (!pipeline || !sink || !uri) {
        std::lock_guard<std::mutex> lock(clip->mutex);
        SetFailure(*clip, !uri ? "not a file name" : "GStreamer has no playbin, videoscale, videoconvert or appsink");
        clip->prerolled = true;
    } else {
        const guint flags = kPlayFlagVideo | kPlayFlagNativeVideo | (clip->withSound ? kPlayFlagAudio | kPlayFlagSoftVolume : 0u);
        g_object_set(pipeline, "uri", uri, "video-sink", sink, "flags", flags, nullptr);
        // Never used without the audio flag, but playbin would otherwise look for an output.
        if (!clip->withSound)
            g_object_set(pipeline, "audio-sink", gst_element_factory_make("fakesink", nullptr), nullptr);
        sink = nullptr;  // the pipeline's now
        g_signal_connect(pipeline, "source-setup", G_CALLBACK(OnSourceSetup), clip.get());
        g_signal_connect(pipeline, "element-setup", G_CALLBACK(OnElementSetup), nullptr);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, OnBusMessage, clip.get(), nullptr);
        gst_object_unref(bus);
        // Opening the file happens in here, and may hold this thread on a share that hangs.
        const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
        bool prerolledNow = false;
        if (change == GST_STATE_CHANGE_FAILURE) {
            std::lock_guard<std::mutex> lock(clip->mutex);
            SetFailure(*clip, "cannot be opened");
        } else {
            // The first frame while the file answers, within the bounds; the sink holds it once
            // PAUSED is reached.
            GstState state = GST_STATE_VOID_PENDING;
            GstStateChangeReturn reached = GST_STATE_CHANGE_ASYNC;
            std::string late;
            while (late.empty()) {
                reached = gst_element_get_state(pipeline, &state, nullptr, kPrerollLookStep);
                if (reached != GST_STATE_CHANGE_ASYNC)
                    break;
                std::lock_guard<std::mutex> lock(clip->mutex);
                if (clip->stopAsked || clip->stage == Clip::Stage::Failed)
                    break;
                late = Overdue(*clip, clip->began, Clock::now());
            }
            std::lock_guard<std::mutex> lock(clip->mutex);
            if (reached == GST_STATE_CHANGE_ASYNC)
                SetFailure(*clip, late.empty() ? "stopped before its first frame" : late);
            else if (reached == GST_STATE_CHANGE_FAILURE)
                SetFailure(*clip, "cannot be played");
            else if (!clip->first && clip->stage != Clip::Stage::Failed)
                SetFailure(*clip, kNoVideoText);
            else if (clip->stage == Clip::Stage::Preparing)
                clip->stage = Clip::Stage::Ready;
        }
        {
            std::unique_lock<std::mutex> lock(clip->mutex);
            prerolledNow = !clip->prerolled;
            clip->prerolled = true;
            clip->changed.notify_all();
            if (prerolledNow)
                post([serial](GstClipPlayer& player) { player.Prerolled(serial); });
            clip->changed.wait(lock, [&] { return clip->stopAsked || clip->playAsked; });
            playing = !clip->stopAsked && clip->stage == Clip::Stage::Ready;
            if (playing)
                clip->stage = Clip::Stage::Playing;
        }
        if (playing && gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::lock_guard<std::mutex> lock(clip->mutex);
            if (SetFailure(*clip, "cannot be played"))
                post([serial](GstClipPlayer& player) { player.Finished(serial); });
        }
        {
            std::unique_lock<std::mutex> lock(clip->mutex);
            clip->changed.wait(lock, [&] { return clip->stopAsked; });
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    if (sink)
        gst_object_unref(sink);
    if (clip->fit)
        gst_object_unref(clip->fit);
    if (pipeline)
        gst_object_unref(pipeline);
    g_free(uri);
    std::lock_guard<std::mutex> lock(clip->mutex);
    clip->fit = nullptr;
    clip->exited = true;
    clip->changed.notify_all();
}

std::unique_ptr<ClipPlayer> MakeGstClipPlayer(ClipWaitBounds bounds) { return std::make_unique<GstClipPlayer>(bounds); }

} // namespace lumivane
