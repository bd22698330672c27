/*
 * Borrows Qt's Wayland connection and binds compositor globals on a separate event queue. Bind
 * asks for the registry and makes a round trip, during which onGlobal stores the match in a Wanted
 * on Bind's stack. What is bound inherits the registry's queue.
 */
#include "WaylandRegistry.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <cstring>

namespace lumivane {

namespace {

struct Wanted {
    const wl_interface* interface;
    void* bound = nullptr;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* wanted = static_cast<Wanted*>(data);
    // The first match wins; a second global of the same interface is ignored.
    if (wanted->bound == nullptr && std::strcmp(interface, wanted->interface->name) == 0)
        wanted->bound = wl_registry_bind(registry, name, wanted->interface, 1);
}

// Has nothing to do, but libwayland aborts on an event whose listener entry is null.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

} // namespace

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::unique_ptr<WaylandQueue> WaylandQueue::Open()
{
    if (!OnWayland())
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    if (display == nullptr)
        return nullptr;
    return std::unique_ptr<WaylandQueue>(new WaylandQueue(display, wl_display_create_queue(display)));
}

WaylandQueue::~WaylandQueue()
{
    wl_display_flush(display_);
    if (queue_)
        wl_event_queue_destroy(queue_);
}

void* WaylandQueue::Bind(const wl_interface& interface)
{
    // The queue is set on a wrapper, so the registry is born on it while Qt's own display object
    // keeps its queue.
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
    wl_registry* registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    Wanted wanted{&interface};
    wl_registry_add_listener(registry, &kRegistryListener, &wanted);
    // Every global is announced by the time the round trip comes back.
    wl_display_roundtrip_queue(display_, queue_);
    // The listener points at the local wanted, so the registry must go before this returns; the
    // bound object outlives it.
    wl_registry_destroy(registry);
    return wanted.bound;
}

} // namespace lumivane
