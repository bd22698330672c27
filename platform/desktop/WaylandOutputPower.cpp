#include "WaylandOutputPower.h"

#include "WaylandRegistry.h"
#include "wlr-output-power-management-unstable-v1-client-protocol.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <optional>

namespace lumivane {

namespace {

// What the compositor told of the power object, written by its listener.
struct PowerAnswers {
    bool failed = false;     // failed came
    std::optional<bool> on;  // the output's mode as last told; nothing yet
};

} // namespace

// The manager and the power object live on an event queue of their own (WaylandQueue),
// read when this wants the compositor's answers.
struct WaylandOutputPower::Protocol {
    std::unique_ptr<WaylandQueue> queue;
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
        dropPower();
        if (manager)
            zwlr_output_power_manager_v1_destroy(manager);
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

} // namespace

std::unique_ptr<WaylandOutputPower> WaylandOutputPower::Make(NoteSink note)
{
    auto protocol = std::make_unique<Protocol>();
    protocol->queue = WaylandQueue::Open();
    if (protocol->queue == nullptr)
        return nullptr;
    protocol->manager = static_cast<zwlr_output_power_manager_v1*>(
        protocol->queue->Bind(zwlr_output_power_manager_v1_interface));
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
    wl_display_dispatch_queue_pending(protocol_->queue->Display(), protocol_->queue->Queue());
    if (protocol_->answers.failed) {
        const std::string output = protocol_->outputName;
        protocol_->dropPower();
        if (!toldFailed_)
            Tell(note_, "display power: the compositor cannot switch output " + output + " "
                    + (turnedOff_ ? "off" : "on") + " (its power control failed)");
        toldFailed_ = true;
    }
}

void WaylandOutputPower::listen()
{
    wl_display_flush(protocol_->queue->Display());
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
    if (protocol_->answers.on.value_or(true)) {
        toldStayedOff_ = false;
        return;
    }
    if (!retried_) {
        retried_ = true;
        setMode(true);
        checkTimer_.start();
        return;
    }
    if (!toldStayedOff_)
        Tell(note_, "display power: output " + protocol_->outputName + " stayed off after the opening");
    toldStayedOff_ = true;
}

} // namespace lumivane
