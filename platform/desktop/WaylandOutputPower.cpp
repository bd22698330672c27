/*
 * Switches the output a window is on off and on through the compositor's output power protocol,
 * and notes when that does not work. Make() binds the manager, or gives nothing where the platform
 * or compositor lacks it. Off() and On() send a mode through one power object kept for one output;
 * its listener only records answers in Protocol, and readAnswers() acts on them later. After On(),
 * a delayed check() looks at the mode last told, asks once more if the output is still off, and
 * then reports it. turnedOff_ holds what was last asked for, whether or not the output followed.
 */
#include "WaylandOutputPower.h"

#include "wlr-output-power-management-unstable-v1-client-protocol.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>
#include <optional>

namespace lumivane {

namespace {

// What the compositor told of the power object, written by its listener.
struct PowerAnswers {
    bool failed = false;     // failed came
    std::optional<bool> on;  // the output's mode as last told; nothing yet
};

} // namespace

struct WaylandOutputPower::Protocol {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    zwlr_output_power_manager_v1* manager = nullptr;
    zwlr_output_power_v1* power = nullptr;
    wl_output* output = nullptr;  // the output power is for
    std::string outputName;
    PowerAnswers answers;

    // Clears the answers with the object, so that a refusal or mode told for one output is not
    // taken for the next one's. A null power is how the other methods know that there is nothing
    // to switch. outputName stays as it was.
    void dropPower()
    {
        if (power)
            zwlr_output_power_v1_destroy(power);
        power = nullptr;
        output = nullptr;
        answers = {};
    }

    ~Protocol()
    {
        // Order matters: the objects go before the queue they are attached to, and the flush sends
        // their destroy requests, along with a mode set just before, while the connection is still
        // at hand.
        dropPower();
        if (manager)
            zwlr_output_power_manager_v1_destroy(manager);
        wl_display_flush(display);
        if (queue)
            wl_event_queue_destroy(queue);
    }
};

namespace {

void onMode(void* data, zwlr_output_power_v1*, uint32_t mode)
{
    // A mode other than ON is recorded as off, so that on becomes empty again only through
    // dropPower().
    static_cast<PowerAnswers*>(data)->on = mode == ZWLR_OUTPUT_POWER_V1_MODE_ON;
}

void onFailed(void* data, zwlr_output_power_v1*)
{
    static_cast<PowerAnswers*>(data)->failed = true;
}

const zwlr_output_power_v1_listener kPowerListener{onMode, onFailed};

// Runs inside the round trip in Make(), once for each global announced. The first power manager is
// bound and later ones are passed over; a manager still null afterwards means the compositor
// offers none.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* manager = static_cast<zwlr_output_power_manager_v1**>(data);
    if (*manager == nullptr && std::strcmp(interface, zwlr_output_power_manager_v1_interface.name) == 0)
        *manager = static_cast<zwlr_output_power_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

} // namespace

std::unique_ptr<WaylandOutputPower> WaylandOutputPower::Make(NoteSink note)
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr)
        return nullptr;
    // A queue of its own, as the idle inhibitor's: the round trip here must not dispatch
    // Qt's events, and the answers later are read when this wants them.
    auto protocol = std::make_unique<Protocol>();
    protocol->display = display;
    protocol->queue = wl_display_create_queue(display);
    // The wrapper puts the registry on the private queue from its creation; setting the queue
    // afterwards would leave a gap in which its events could land on Qt's. Objects made from the
    // registry, and from the manager in turn, inherit that queue.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), protocol->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &protocol->manager);
    wl_display_roundtrip_queue(display, protocol->queue);
    wl_registry_destroy(registry);
    if (protocol->manager == nullptr)
        return nullptr;
    return std::unique_ptr<WaylandOutputPower>(new WaylandOutputPower(std::move(protocol), std::move(note)));
}

WaylandOutputPower::WaylandOutputPower(std::unique_ptr<Protocol> protocol, NoteSink note)
    : protocol_(std::move(protocol)), note_(std::move(note))
{
    // Answers are polled every 100 ms, and only while listenUntilMs_ lies ahead. Reading comes
    // before the deadline test, so the last tick still picks up what has arrived.
    readTimer_.setInterval(100);
    connect(&readTimer_, &QTimer::timeout, this, [this] {
        readAnswers();
        if (QDateTime::currentMSecsSinceEpoch() >= listenUntilMs_)
            readTimer_.stop();
    });
    checkTimer_.setSingleShot(true);
    checkTimer_.setInterval(kCheckDelayMs);
    connect(&checkTimer_, &QTimer::timeout, this, &WaylandOutputPower::check);
}

// The request is only buffered here. Protocol's destructor, which runs after this body, flushes
// it.
WaylandOutputPower::~WaylandOutputPower()
{
    // The compositor keeps an output off for a client only while its power object lives;
    // it is turned on again all the same, as the show's end should leave it.
    if (turnedOff_ && protocol_->power)
        zwlr_output_power_v1_set_mode(protocol_->power, ZWLR_OUTPUT_POWER_V1_MODE_ON);
}

void WaylandOutputPower::SetWindow(QWidget* window) { window_ = window; }

void WaylandOutputPower::readAnswers()
{
    // Qt reads the connection; what came for this queue waits here to be dispatched.
    wl_display_dispatch_queue_pending(protocol_->display, protocol_->queue);
    // A failed power object is of no more use, so it is dropped and a later powerForWindow() can
    // ask for a new one. toldFailed_ keeps repeated refusals down to one note, worded by the state
    // wanted at the time.
    if (protocol_->answers.failed) {
        const std::string output = protocol_->outputName;
        protocol_->dropPower();
        if (!toldFailed_)
            note_("display power: the compositor cannot switch output " + output + " " + (turnedOff_ ? "off" : "on")
                + " (its power control failed)");
        toldFailed_ = true;
    }
}

void WaylandOutputPower::listen()
{
    // Requests wait in the client's buffer until flushed. A further call moves the deadline on
    // rather than adding a second period.
    wl_display_flush(protocol_->display);
    listenUntilMs_ = QDateTime::currentMSecsSinceEpoch() + kListenMs;
    readTimer_.start();
}

// Makes sure there is a power object for the output the window is on now; true means
// protocol_->power is set, which setMode() relies on. Pending answers are read first, so that an
// object that has failed is replaced and not used again. When the window has no output at the
// moment, an object made earlier is kept and serves on.
bool WaylandOutputPower::powerForWindow()
{
    readAnswers();
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    QScreen* screen = handle ? handle->screen() : nullptr;
    auto* output = screen ? static_cast<wl_output*>(
                       QGuiApplication::platformNativeInterface()->nativeResourceForScreen("output", screen))
                          : nullptr;
    if (output == nullptr)
        return protocol_->power != nullptr;
    if (protocol_->power && protocol_->output == output)
        return true;
    protocol_->dropPower();
    protocol_->power = zwlr_output_power_manager_v1_get_output_power(protocol_->manager, output);
    // The listener writes straight into protocol_->answers, which stays at one address because
    // Protocol is on the heap and outlives the power object.
    zwlr_output_power_v1_add_listener(protocol_->power, &kPowerListener, &protocol_->answers);
    protocol_->output = output;
    protocol_->outputName = screen->name().toStdString();
    return true;
}

void WaylandOutputPower::setMode(bool on)
{
    zwlr_output_power_v1_set_mode(protocol_->power, on ? ZWLR_OUTPUT_POWER_V1_MODE_ON : ZWLR_OUTPUT_POWER_V1_MODE_OFF);
    listen();
}

void WaylandOutputPower::Off()
{
    checkTimer_.stop();
    // Set even if there is no output to switch, so that the next On() still goes through; it also
    // picks the word in a failure note.
    turnedOff_ = true;
    if (!powerForWindow())
        return;
    setMode(false);
}

void WaylandOutputPower::On()
{
    // Without an Off() before it this does nothing, so a repeated On() neither sends a request nor
    // restarts the check.
    if (!turnedOff_)
        return;
    turnedOff_ = false;
    retried_ = false;
    // The output turned off, unless the window has moved since or the compositor failed it.
    if (!protocol_->power && !powerForWindow())
        return;
    setMode(true);
    checkTimer_.start();
}

void WaylandOutputPower::check()
{
    readAnswers();
    if (turnedOff_ || !protocol_->power)
        return;  // closed again meanwhile, or refused (told already)
    // No mode told yet counts as on: only an explicit off is taken as a sign of trouble. Seeing
    // the output on also allows a later failure to be noted again.
    if (protocol_->answers.on.value_or(true)) {
        toldStayedOff_ = false;
        return;
    }
    // With an output that stays off, the first check finds retried_ false, asks again and restarts
    // the timer; the second finds it true and writes the note. On() clears retried_, so each
    // opening gets one more try.
    if (!retried_) {
        retried_ = true;
        setMode(true);
        checkTimer_.start();
        return;
    }
    if (!toldStayedOff_)
        note_("display power: output " + protocol_->outputName + " stayed off after the opening");
    toldStayedOff_ = true;
}

} // namespace lumivane
