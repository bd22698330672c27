#pragma once
// On X11: asks the X server for its screen resources, as xrandr does, whenever it tells of
// a new screen size or rotation. A server may tell the new size of the screen at once but
// bring its outputs up to date (and with them the monitors Qt reads each screen's geometry
// from) only when a client asks for the screen resources, the request that makes it look
// at its outputs again: Xephyr -resizeable is such a server. Until something asks, Qt's
// screens keep the old geometry. Asking makes the server update its outputs and tell of
// that, and Qt reads the new geometry. The answer itself is not waited for.
//
// Nothing happens off X11. Create it on the GUI thread while the application object lives.
#include <QAbstractNativeEventFilter>
#include <QSize>
#include <cstdint>

struct xcb_connection_t;

namespace lumivane {

class X11OutputRefresh final : public QAbstractNativeEventFilter {
public:
    X11OutputRefresh();
    ~X11OutputRefresh() override;
    X11OutputRefresh(const X11OutputRefresh&) = delete;
    X11OutputRefresh& operator=(const X11OutputRefresh&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    xcb_connection_t* connection_ = nullptr;
    std::uint8_t screenChangeEvent_ = 0;
    // The size and rotation the resources were last asked for: the server's own notice
    // of the update that follows does not ask again.
    QSize askedSize_;
    std::uint16_t askedRotation_ = 0;
};

} // namespace lumivane
