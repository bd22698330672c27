#include "WaylandIdleInhibitor.h"

#include "WaylandRegistry.h"
#include "idle-inhibit-unstable-v1-client-protocol.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

namespace lumivane {

// The manager and the inhibitors live on an event queue of their own (WaylandQueue).
// Neither interface has events, so the queue is never read.
struct WaylandIdleInhibitor::Protocol {
    std::unique_ptr<WaylandQueue> queue;
    zwp_idle_inhibit_manager_v1* manager = nullptr;
    zwp_idle_inhibitor_v1* inhibitor = nullptr;
    wl_surface* surface = nullptr;  // the surface the inhibitor was made for

    ~Protocol()
    {
        if (inhibitor)
            zwp_idle_inhibitor_v1_destroy(inhibitor);
        if (manager)
            zwp_idle_inhibit_manager_v1_destroy(manager);
    }
};

WaylandIdleInhibitor::WaylandIdleInhibitor(QWidget* window) : window_(window)
{
    auto protocol = std::make_unique<Protocol>();
    protocol->queue = WaylandQueue::Open();
    if (protocol->queue == nullptr)
        return;
    protocol->manager
        = static_cast<zwp_idle_inhibit_manager_v1*>(protocol->queue->Bind(zwp_idle_inhibit_manager_v1_interface));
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
    wl_display_flush(protocol_->queue->Display());
}

void WaylandIdleInhibitor::release()
{
    if (protocol_->inhibitor == nullptr)
        return;
    zwp_idle_inhibitor_v1_destroy(protocol_->inhibitor);
    protocol_->inhibitor = nullptr;
    protocol_->surface = nullptr;
    wl_display_flush(protocol_->queue->Display());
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
