// A system tray for the widget tests: a window of our own that owns the tray selection of the
// first screen, so that the app sees a tray (and shows its icon) on a bare X server. It embeds
// nothing. Owns the selection only when nobody else does; gone with the object.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace noctivar::testing {

class FakeTray {
public:
  FakeTray() {
    int screenNumber = 0;
    connection_ = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection_)) return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(name.size()), name.c_str()), nullptr),
        &std::free);
    if (!atom) return;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, atom->atom), nullptr), &std::free);
    if (!owner || owner->owner != XCB_NONE) return; // a real tray is there already
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    window_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
    xcb_set_selection_owner(connection_, window_, atom->atom, XCB_CURRENT_TIME);
    sync();
  }
  ~FakeTray() {
    if (window_ != XCB_NONE) xcb_destroy_window(connection_, window_);
    xcb_disconnect(connection_);
  }
  FakeTray(const FakeTray&) = delete;
  FakeTray& operator=(const FakeTray&) = delete;

  bool owned() const { return window_ != XCB_NONE; }

private:
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
};

} // namespace noctivar::testing
