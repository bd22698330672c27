#include "WaylandIdleInhibitor.h"

#include "idle-inhibit-unstable-v1-client-protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>

namespace lumivane {

// The manager and the inhibitors live on an event queue of their own: binding the
// manager needs a round trip, and one on Qt's queue would dispatch Qt's own events from
// inside this call. Neither interface has events, so the queue is never read again.
struct WaylandIdleInhibitor::Protocol {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    zwp_idle_inhibit_manager_v1* manager = nullptr;
    zwp_idle_inhibitor_v1* inhibitor = nullptr;
    wl_surface* surface = nullptr;  // the surface the inhibitor was made for

    ~Protocol()
    {
        if (inhibitor)
            zwp_idle_inhibitor_v1_destroy(inhibitor);
        if (manager)
            zwp_idle_inhibit_manager_v1_destroy(manager);
        wl_display_flush(display);
        if (queue)
            wl_event_queue_destroy(queue);
    }
};

namespace {

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* manager = static_cast<zwp_idle_inhibit_manager_v1**>(data);
    if (*manager == nullptr && std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
        *manager = static_cast<zwp_idle_inhibit_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

QPlatformNativeInterface* waylandNativeInterface()
{
    // Qt's Wayland platform plug-ins are named "wayland", "wayland-egl" and so on.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return nullptr;
    return QGuiApplication::platformNativeInterface();
}

} // namespace

WaylandIdleInhibitor::WaylandIdleInhibitor(QWidget* window) : window_(window)
{
    QPlatformNativeInterface* native = waylandNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr)
        return;

    auto protocol = std::make_unique<Protocol>();
    protocol->display = display;
    protocol->queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), protocol->queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(registry, &kRegistryListener, &protocol->manager);
    // Every global is announced by the time the round trip comes back.
    wl_display_roundtrip_queue(display, protocol->queue);
    wl_registry_destroy(registry);
    if (protocol->manager == nullptr)
        return;
    protocol_ = std::move(protocol);

    // The native window is made anew when the window's flags change: the application's
    // filter sees whichever native window the widget has at the time.
    qApp->installEventFilter(this);
    if (window_ && window_->windowHandle() && window_->windowHandle()->isVisible())
        hold();
}

WaylandIdleInhibitor::~WaylandIdleInhibitor()
{
    if (protocol_)
        qApp->removeEventFilter(this);
}

void WaylandIdleInhibitor::hold()
{
    QWindow* handle = window_ ? window_->windowHandle() : nullptr;
    if (handle == nullptr || !handle->isVisible())
        return;
    // The surface exists from the native window's show to its hide.
    auto* surface = static_cast<wl_surface*>(
        QGuiApplication::platformNativeInterface()->nativeResourceForWindow("surface", handle));
    if (surface == nullptr || (protocol_->inhibitor && surface == protocol_->surface))
        return;
    release();
    protocol_->inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(protocol_->manager, surface);
    protocol_->surface = surface;
    wl_display_flush(protocol_->display);
}

void WaylandIdleInhibitor::release()
{
    if (protocol_->inhibitor == nullptr)
        return;
    zwp_idle_inhibitor_v1_destroy(protocol_->inhibitor);
    protocol_->inhibitor = nullptr;
    protocol_->surface = nullptr;
    wl_display_flush(protocol_->display);
}

bool WaylandIdleInhibitor::eventFilter(QObject* watched, QEvent* event)
{
    if (!window_ || watched != window_->windowHandle())
        return false;
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Expose:
        hold();
        break;
    case QEvent::Hide:
        release();
        break;
    case QEvent::PlatformSurface:
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType()
            == QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
            release();
        break;
    default:
        break;
    }
    return false;
}

} // namespace lumivane
