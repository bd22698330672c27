#pragma once
// The Wayland compositor, on Qt's Wayland connection:
//   - keeping awake: an idle inhibitor on the show window's surface while the window is
//     shown (WaylandIdleInhibitor), where the compositor offers the idle-inhibit protocol
//     (wlroots compositors such as sway, labwc and wayfire, whose idle daemons honour
//     nothing else);
//   - off and on: the output that shows the window, through the wlr output-power-management
//     protocol (WaylandOutputPower), where the compositor offers it.
// Both need the window (SetWindow); before it is set nothing is held or switched.
#include "DisplayBackend.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace lumivane {

class WaylandIdleInhibitor;
class WaylandOutputPower;

class WaylandDisplayBackend final : public DisplayBackend {
public:
    // Nothing where Qt does not run on Wayland.
    static std::unique_ptr<WaylandDisplayBackend> Make(NoteSink note);
    ~WaylandDisplayBackend() override;
    WaylandDisplayBackend(const WaylandDisplayBackend&) = delete;
    WaylandDisplayBackend& operator=(const WaylandDisplayBackend&) = delete;

    PowerMeans Means() const override;
    void SetWindow(QWidget* window) override;
    void HoldAwake() override;
    void ReleaseAwake() override;
    void Off() override;
    void On() override;

private:
    explicit WaylandDisplayBackend(std::unique_ptr<WaylandOutputPower> power);

    QPointer<QWidget> window_;
    bool held_ = false;
    bool off_ = false;
    std::unique_ptr<WaylandIdleInhibitor> inhibitor_;  // while held and a window is set
    std::unique_ptr<WaylandOutputPower> power_;        // none: the compositor offers none
};

} // namespace lumivane
