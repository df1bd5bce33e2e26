// A notification area that takes every icon and never shows one, for the
// end-to-end runs: it owns the screen's tray selection as any XEmbed host
// does, puts each docking icon into a window of its own that it never maps,
// and tells the icon it is embedded. On standard output it says "ready" once
// it owns the selection and "docked 0x<window>" for each icon it took, so a
// run waits on what it did instead of on time.
//
// Usage: hidden-tray (on $DISPLAY); ends on SIGTERM or when the server goes.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::uint32_t kRequestDock = 0;
constexpr std::uint32_t kEmbeddedNotify = 0;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t *c, const std::string &name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                              nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void SendClientMessage(xcb_connection_t *c, xcb_window_t to, xcb_atom_t type, const std::uint32_t (&data)[5],
                       std::uint32_t mask)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof event);
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c, 0, to, mask, reinterpret_cast<const char *>(&event));
}

}  // namespace

int main()
{
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "hidden-tray: no X display\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t *screen = it.data;

    const xcb_atom_t selection = Atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    const xcb_atom_t opcode = Atom(c, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = Atom(c, "MANAGER");
    const xcb_atom_t xembed = Atom(c, "_XEMBED");

    // The owner's window, never mapped; the icons' windows go into it, so
    // none of them is ever on the screen.
    const xcb_window_t owner = xcb_generate_id(c);
    const std::uint32_t ownerEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, -100, -100, 22, 22, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &ownerEvents);
    xcb_set_selection_owner(c, owner, selection, XCB_CURRENT_TIME);
    const Reply<xcb_get_selection_owner_reply_t> held(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!held || held->owner != owner) {
        std::fprintf(stderr, "hidden-tray: another notification area holds the screen\n");
        return 1;
    }
    // Clients waiting for a notification area learn of this one.
    SendClientMessage(c, screen->root, manager, {XCB_CURRENT_TIME, selection, owner, 0, 0},
                      XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    while (xcb_generic_event_t *raw = xcb_wait_for_event(c)) {
        const Reply<xcb_generic_event_t> event(raw);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event.get());
        if (message->type != opcode || message->format != 32 || message->data.data32[1] != kRequestDock)
            continue;
        const xcb_window_t icon = message->data.data32[2];
        xcb_reparent_window(c, icon, owner, 0, 0);
        SendClientMessage(c, icon, xembed, {XCB_CURRENT_TIME, kEmbeddedNotify, 0, owner, 0}, XCB_EVENT_MASK_NO_EVENT);
        xcb_flush(c);
        std::printf("docked 0x%x\n", static_cast<unsigned>(icon));
        std::fflush(stdout);
    }
    return 0;
}
