#pragma once
// Keeps a Wayland compositor from blanking, dimming or locking the output a window is
// shown on, through the idle-inhibit protocol (zwp_idle_inhibit_manager_v1): while the
// window's native window is shown, an inhibitor is held on its surface; it is destroyed
// when the native window is hidden or goes, and made anew when it is shown again, also
// when the window is given a new native window (a change of window flags).
//
// Nothing happens off Wayland, nor where the compositor does not offer the protocol.
// The compositor honours the inhibitor only while the surface is visible, and drops it
// with the program's connection however the program ends.
//
// Create it on the GUI thread while the application object lives, and destroy it before
// that goes.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace lumivane {

class WaylandIdleInhibitor final : public QObject {
public:
    // Watches window from now on, and holds an inhibitor at once if it is shown.
    explicit WaylandIdleInhibitor(QWidget* window);
    ~WaylandIdleInhibitor() override;
    WaylandIdleInhibitor(const WaylandIdleInhibitor&) = delete;
    WaylandIdleInhibitor& operator=(const WaylandIdleInhibitor&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void hold();
    void release();

    struct Protocol;
    QPointer<QWidget> window_;
    std::unique_ptr<Protocol> protocol_;
};

} // namespace lumivane
