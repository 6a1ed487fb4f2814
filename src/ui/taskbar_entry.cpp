/*
 * Adds or removes a window's skip-taskbar and skip-pager states over XCB. applyTaskbarEntry()
 * resolves the X11 connection and window, fetches the atoms, then takes one of two routes: a
 * client message to the root, or a direct rewrite of the window's property. The queries that
 * choose the route wait for the server's reply, and a failed reply counts as "none" or "not
 * mapped". Nothing is kept between calls, so each call sees the state as it is then.
 */
#include "ui/taskbar_entry.h"

#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace rudodivo::ui {

namespace {

// EWMH _NET_WM_STATE client message actions and the source of a request
// (1: an application).
constexpr std::uint32_t netWmStateRemove = 0;
constexpr std::uint32_t netWmStateAdd = 1;
constexpr std::uint32_t requestFromApplication = 1;
// XCB's "none" values, typed.
constexpr xcb_atom_t noAtom = XCB_ATOM_NONE;
constexpr xcb_window_t noWindow = XCB_WINDOW_NONE;
// Far more states than any window carries.
constexpr std::uint32_t stateReadLimit = 1024;

// XCB hands out replies allocated with malloc, which the caller must release with free(); a null
// reply is held as null and frees nothing.
template <class Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
XcbReply<Reply> xcbReply(Reply* reply)
{
    return XcbReply<Reply>(reply, &std::free);
}

struct TaskbarAtoms {
    xcb_atom_t state = noAtom;
    xcb_atom_t skipTaskbar = noAtom;
    xcb_atom_t skipPager = noAtom;
    xcb_atom_t supportingWmCheck = noAtom;
};

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 lets the server create an atom it does not know yet, so noAtom comes back only when
    // the request itself fails.
    const auto reply = xcbReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : noAtom;
}

TaskbarAtoms taskbarAtoms(xcb_connection_t* connection)
{
    return {internAtom(connection, "_NET_WM_STATE"), internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
            internAtom(connection, "_NET_WM_STATE_SKIP_PAGER"), internAtom(connection, "_NET_SUPPORTING_WM_CHECK")};
}

// The X connection and window of `window`; a null connection off X11.
struct X11Window {
    xcb_connection_t* connection = nullptr;
    xcb_window_t id = noWindow;
};

X11Window x11Window(QWidget& window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return {};
    // winId() makes the native window if the widget has none yet.
    return {x11->connection(), static_cast<xcb_window_t>(window.winId())};
}

std::vector<xcb_atom_t> windowStates(const X11Window& window, const TaskbarAtoms& atoms)
{
    const auto reply = xcbReply(xcb_get_property_reply(
        window.connection,
        xcb_get_property(window.connection, 0, window.id, atoms.state, XCB_ATOM_ATOM, 0, stateReadLimit), nullptr));
    // A missing property is answered with type none and format 0, so it reads as an empty list,
    // just as one of another type does.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM)
        return {};
    const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four: 12 bytes give three states.
    return std::vector<xcb_atom_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

// The window a property names (a WINDOW property), or none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property)
{
    const auto reply = xcbReply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr));
    // The length test protects the read below, since a property of the right type can still hold
    // no value.
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_WINDOW ||
        xcb_get_property_value_length(reply.get()) < 4)
        return noWindow;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// An EWMH window manager runs: the root names a check window that names
// itself.
bool ewmhWindowManagerRuns(xcb_connection_t* connection, xcb_window_t root, const TaskbarAtoms& atoms)
{
    // A window manager that died can leave the root's property behind, naming a window that is
    // gone or an id since reused. Asking the check window to name itself tells such a leftover
    // from a running one.
    const xcb_window_t check = windowProperty(connection, root, atoms.supportingWmCheck);
    return check != noWindow && windowProperty(connection, check, atoms.supportingWmCheck) == check;
}

bool isMapped(const X11Window& window)
{
    const auto reply = xcbReply(xcb_get_window_attributes_reply(
        window.connection, xcb_get_window_attributes(window.connection, window.id), nullptr));
    // A window mapped under an unmapped ancestor (unviewable) counts as mapped too.
    return reply && reply->map_state != XCB_MAP_STATE_UNMAPPED;
}

xcb_window_t rootOf(const X11Window& window)
{
    // The geometry reply carries the root of the window's own screen, so this also holds on a
    // display with several screens.
    const auto reply =
        xcbReply(xcb_get_geometry_reply(window.connection, xcb_get_geometry(window.connection, window.id), nullptr));
    return reply ? reply->root : noWindow;
}

// Strips both skip states first and appends them again only to hide the entry, so the other states
// keep their order and no duplicates build up. From [A, skipTaskbar], hiding gives [A,
// skipTaskbar, skipPager] and showing gives [A].
void writeStates(const X11Window& window, const TaskbarAtoms& atoms, bool shown)
{
    const std::vector<xcb_atom_t> before = windowStates(window, atoms);
    std::vector<xcb_atom_t> after = before;
    std::erase_if(after, [&](xcb_atom_t state) { return state == atoms.skipTaskbar || state == atoms.skipPager; });
    if (!shown) {
        after.push_back(atoms.skipTaskbar);
        after.push_back(atoms.skipPager);
    }
    // Skips a needless property change. Order counts in the comparison: the two skip states stored
    // the other way round are written once more.
    if (after == before)
        return;
    if (after.empty()) {
        xcb_delete_property(window.connection, window.id, atoms.state);
    } else {
        xcb_change_property(window.connection, XCB_PROP_MODE_REPLACE, window.id, atoms.state, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(after.size()), after.data());
    }
}

void askWindowManager(const X11Window& window, xcb_window_t root, const TaskbarAtoms& atoms, bool shown)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window.id;
    message.type = atoms.state;
    // Inverted on purpose: showing the entry means removing the skip states. One message carries
    // both atoms, so they change together.
    message.data.data32[0] = shown ? netWmStateRemove : netWmStateAdd;
    message.data.data32[1] = atoms.skipTaskbar;
    message.data.data32[2] = atoms.skipPager;
    message.data.data32[3] = requestFromApplication;
    // The substructure masks bring the event to the client that has redirection selected on the
    // root, which is the window manager.
    xcb_send_event(window.connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

}  // namespace

void applyTaskbarEntry(QWidget& window, bool shown)
{
    const X11Window x11 = x11Window(window);
    if (x11.connection == nullptr)
        return;
    const TaskbarAtoms atoms = taskbarAtoms(x11.connection);
    const xcb_window_t root = rootOf(x11);
    // Tested left to right, so an unmapped window costs no search for a window manager. When the
    // root lookup fails there is nowhere to send a message, and the property is written instead.
    if (isMapped(x11) && root != noWindow && ewmhWindowManagerRuns(x11.connection, root, atoms))
        askWindowManager(x11, root, atoms, shown);
    else
        writeStates(x11, atoms, shown);
    // Both routes only queue their request; without the flush it could wait in XCB's buffer until
    // something else sends it.
    xcb_flush(x11.connection);
}

}  // namespace rudodivo::ui
