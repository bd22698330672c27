/*
 * Hooks into Qt's native events only where Qt runs on X11 and the server has RandR; each screen
 * change notice with a new size or rotation then sends one request over Qt's own connection.
 */
#include "X11OutputRefresh.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <qguiapplication_platform.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace lumivane {

X11OutputRefresh::X11OutputRefresh()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
    if (randr == nullptr || !randr->present)
        return;
    connection_ = connection;
    // The server assigns the extension's first event number at run time: with a base of 89, this
    // notice, at offset 0, is 89.
    screenChangeEvent_ = static_cast<std::uint8_t>(randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11OutputRefresh::~X11OutputRefresh()
{
    // A set connection_ means the filter was installed.
    if (connection_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11OutputRefresh::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, so 217 also counts as 89.
    if ((event->response_type & 0x7f) != screenChangeEvent_)
        return false;
    const auto* change = reinterpret_cast<const xcb_randr_screen_change_notify_event_t*>(event);
    const QSize size(change->width, change->height);
    // askedSize_ starts as -1 by -1, so the first notice always asks.
    if (size == askedSize_ && change->rotation == askedRotation_)
        return false;
    askedSize_ = size;
    askedRotation_ = change->rotation;
    const xcb_randr_get_screen_resources_cookie_t cookie = xcb_randr_get_screen_resources(connection_, change->root);
    // Without this xcb would keep the unread reply in memory.
    xcb_discard_reply(connection_, cookie.sequence);
    // xcb buffers requests, so an unflushed one could wait indefinitely.
    xcb_flush(connection_);
    // Qt handles the notice as it would have.
    return false;
}

} // namespace lumivane
