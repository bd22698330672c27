#pragma once
// Qt's Wayland connection, and the compositor's globals bound on an event queue of the
// program's own. Binding needs a round trip, and one on Qt's queue would dispatch Qt's
// own events from inside the caller; on a queue of its own it dispatches nothing else, and
// the answers to what is asked through the globals wait there until the owner reads them.
//
// Call on the GUI thread while the application object lives.
#include <memory>

struct wl_display;
struct wl_event_queue;
struct wl_interface;

namespace lumivane {

// Whether Qt runs on Wayland ("wayland", "wayland-egl" and so on).
bool OnWayland();

class WaylandQueue {
public:
    // A queue of its own on Qt's Wayland connection; nothing off Wayland.
    static std::unique_ptr<WaylandQueue> Open();
    // Sends what is still to go out, then destroys the queue: destroy what was bound on
    // it first.
    ~WaylandQueue();
    WaylandQueue(const WaylandQueue&) = delete;
    WaylandQueue& operator=(const WaylandQueue&) = delete;

    wl_display* Display() const { return display_; }
    wl_event_queue* Queue() const { return queue_; }

    // Binds version 1 of the first global of that interface that the compositor announces,
    // on this queue: one round trip. Nothing where it announces none.
    void* Bind(const wl_interface& interface);

private:
    WaylandQueue(wl_display* display, wl_event_queue* queue) : display_(display), queue_(queue) {}

    wl_display* display_;
    wl_event_queue* queue_;
};

} // namespace lumivane
