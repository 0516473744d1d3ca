/*
 * Finds the width of the frame a window manager puts around a window, either ahead of time or from
 * a window that already has it. frameToCome asks the window manager over X11 and polls for its
 * answer, blocking the caller for about half a second at most; it gives nothing off X11 or when
 * the request is not supported. frameMarginsOf only compares the geometry Qt already knows.
 */
#include "platform/windowframe.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free.
template <typename Reply> using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atomNamed(xcb_connection_t* x, const char* name)
{
    const Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(
            x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The 32-bit values of a property, or nothing when it is not set.
std::optional<std::vector<uint32_t>> property(xcb_connection_t* x, xcb_window_t window,
                                              xcb_atom_t name, xcb_atom_t type)
{
    const Owned<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, type, 0, 4096), nullptr),
        &std::free);
    // A property that is not set comes back with type None, so the type check covers that case
    // too.
    if (!reply || reply->type != type || reply->format != 32)
        return std::nullopt;
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes, although the request's limit of 4096 counts 32-bit units: 16 bytes
    // give four values.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

} // namespace

std::optional<QMargins> frameToCome(QWidget& window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* x = x11->connection();
    // winId creates the native window if there is none yet, so the request has a window to name.
    const auto id = static_cast<xcb_window_t>(window.winId());

    const Owned<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr), &std::free);
    if (!geometry)
        return std::nullopt;
    const xcb_window_t root = geometry->root;

    const xcb_atom_t request = atomNamed(x, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atomNamed(x, "_NET_FRAME_EXTENTS");
    const auto supported = property(x, root, atomNamed(x, "_NET_SUPPORTED"), XCB_ATOM_ATOM);
    // Without this check, a window manager that does not know the request would cost the whole
    // wait below.
    if (!supported || std::find(supported->begin(), supported->end(), request) == supported->end())
        return std::nullopt;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(x, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x);

    // The window manager answers by setting the property on the window; a
    // busy one may take a moment, and one that has gone never does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    // The property is read at least once before the deadline counts.
    do {
        if (const auto values = property(x, id, extents, XCB_ATOM_CARDINAL);
            values && values->size() == 4) {
            const qreal ratio = window.devicePixelRatio();
            // X11 gives device pixels and Qt's margins are in logical ones: at a ratio of 1.5, a
            // title bar of 37 becomes 24.67 and rounds to 25.
            auto scaled = [ratio](uint32_t value) {
                return static_cast<int>(std::lround(value / ratio));
            };
            // left, right, top, bottom
            return QMargins(scaled((*values)[0]), scaled((*values)[2]), scaled((*values)[1]),
                            scaled((*values)[3]));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

QMargins frameMarginsOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // QRect's right and bottom lie one pixel inside the true edge, which cancels out in the
    // difference: a frame from 100, 210 wide, ends at 309, a client from 105, 200 wide, at 304,
    // and the margin is 5.
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}
