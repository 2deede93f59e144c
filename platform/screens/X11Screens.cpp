/*
 * Implements Screens over one xcb connection opened by connect(), which also records the root
 * window, its size and whether the server offers RandR 1.5 monitor queries. Display calls list the
 * monitors afresh on each call, or treat the whole root as display 1 without RandR 1.5.
 * displayUUID hashes an output's EDID property into UUID text and caches the result per id.
 * onScreenWindows reads the window manager's stacking list or the root's children, batches the
 * per-window requests and turns the replies into entries. Every public call holds lock_, which
 * also guards the atom and UUID caches.
 */
#include "platform/screens/X11Screens.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace noctivar::platform {

namespace {

// Owns an xcb reply, which xcb allocates with malloc, and frees it on scope exit; a failed request
// gives a null reply, which tests false.
template <class T> struct Reply {
  T* p = nullptr;
  explicit Reply(T* reply) : p(reply) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// FNV-1a over the bytes, continuing from `hash`, so passes can be seeded differently.
uint64_t fnv1a(const uint8_t* data, size_t size, uint64_t hash) {
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// A stable name-style UUID of the EDID bytes: the same monitor gives the same text everywhere.
std::string uuidOf(const uint8_t* edid, size_t size) {
  uint64_t high = fnv1a(edid, size, 0xcbf29ce484222325ull);
  // Two 64-bit passes give the 128 bits; the second seed mixes in the first result, so the halves
  // differ.
  uint64_t low = fnv1a(edid, size, 0x84222325cbf29ce4ull ^ high);
  // Bits 12 to 15 of `high` hold the version digit, printed first in the third group; the top two
  // bits of `low` become binary 10.
  high = (high & ~0xF000ull) | 0x5000ull;                    // version 5 (name based)
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull; // RFC variant
  char text[40];
  // `high` fills the first three groups (32, 16 and 16 bits), and `low` fills the last two (16 and
  // 48 bits).
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

} // namespace

std::unique_ptr<X11Screens> X11Screens::connect() {
  int screenNumber = 0;
  // A null name makes xcb use DISPLAY and report the screen number it names.
  xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection));
  // A screen number past the server's list leaves rem at zero, and connecting fails.
  for (int i = 0; i < screenNumber && iterator.rem; ++i) xcb_screen_next(&iterator);
  if (!iterator.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  std::unique_ptr<X11Screens> screens(new X11Screens());
  screens->connection_ = connection;
  screens->root_ = iterator.data->root;
  screens->rootBounds_ = Rect{0, 0, static_cast<double>(iterator.data->width_in_pixels),
                                    static_cast<double>(iterator.data->height_in_pixels)};
  auto* extension = xcb_get_extension_data(connection, &xcb_randr_id);
  if (extension && extension->present) {
    // Asks for 1.5, the version that added monitor queries; an older server leaves randrMonitors_
    // false.
    Reply version(xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr));
    screens->randrMonitors_ =
        version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
  }
  return screens;
}

X11Screens::~X11Screens() {
  if (connection_) xcb_disconnect(connection_);
}

uint32_t X11Screens::atom(const char* name) {
  // Each name is interned once; a failed intern is cached as XCB_ATOM_NONE, which has() below
  // never matches.
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  Reply reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  uint32_t value = reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
  atoms_[name] = value;
  return value;
}

// The caller holds lock_. Nothing is cached, so the bounds follow monitor changes.
std::vector<X11Screens::Monitor> X11Screens::monitors() {
  std::vector<Monitor> result;
  if (!randrMonitors_) {
    // Without RandR 1.5 the whole screen is one display, id 1.
    result.push_back(Monitor{1, rootBounds_});
    return result;
  }
  // The last argument asks for active monitors only.
  Reply reply(xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr));
  if (!reply) return result;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.p); it.rem; xcb_randr_monitor_info_next(&it)) {
    const auto* info = it.data;
    int outputs = xcb_randr_monitor_info_outputs_length(info);
    // The first output is used as the id so that displayUUID can read that output's EDID; a
    // monitor without outputs falls back to its name atom.
    uint32_t id = outputs > 0 ? xcb_randr_monitor_info_outputs(info)[0] : info->name;
    result.push_back(Monitor{id, Rect{static_cast<double>(info->x), static_cast<double>(info->y),
                                            static_cast<double>(info->width), static_cast<double>(info->height)}});
  }
  return result;
}

std::vector<uint32_t> X11Screens::displayIDs() {
  std::lock_guard guard(lock_);
  std::vector<uint32_t> ids;
  for (const auto& monitor : monitors()) ids.push_back(monitor.id);
  return ids;
}

std::optional<Rect> X11Screens::displayBounds(uint32_t displayID) {
  std::lock_guard guard(lock_);
  for (const auto& monitor : monitors())
    if (monitor.id == displayID) return monitor.bounds;
  return std::nullopt;
}

std::optional<std::string> X11Screens::displayUUID(uint32_t displayID) {
  std::lock_guard guard(lock_);
  // A cached answer, including a cached absence, is returned without asking the server again.
  if (auto it = uuids_.find(displayID); it != uuids_.end()) return it->second;
  std::optional<std::string> uuid;
  if (randrMonitors_) {
    uint32_t edid = atom("EDID");
    Reply reply(xcb_randr_get_output_property_reply(
        connection_,
        xcb_randr_get_output_property(connection_, displayID, edid, XCB_ATOM_ANY, 0, 256, 0, 0), nullptr));
    // At most 256 32-bit units (1024 bytes) are read; 8-bit data of at least 128 bytes is a full
    // EDID base block, and all the bytes read are hashed.
    if (reply && reply->format == 8 && reply->num_items >= 128)
      uuid = uuidOf(xcb_randr_get_output_property_data(reply.p), reply->num_items);
  }
  uuids_[displayID] = uuid;
  return uuid;
}

std::optional<std::vector<WindowEntry>> X11Screens::onScreenWindows() {
  std::lock_guard guard(lock_);
  auto* c = connection_;
  uint32_t stacking = atom("_NET_CLIENT_LIST_STACKING");
  uint32_t typeAtom = atom("_NET_WM_WINDOW_TYPE");
  uint32_t stateAtom = atom("_NET_WM_STATE");
  uint32_t opacityAtom = atom("_NET_WM_WINDOW_OPACITY");
  uint32_t hidden = atom("_NET_WM_STATE_HIDDEN");
  uint32_t above = atom("_NET_WM_STATE_ABOVE");
  uint32_t typeDesktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
  uint32_t typeDock = atom("_NET_WM_WINDOW_TYPE_DOCK");
  uint32_t typeNormal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
  uint32_t typeDialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");

  // Bottom to top: the window manager's client list, else the root's children.
  std::vector<uint32_t> windows;
  bool managed = false;
  {
    Reply list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root_, stacking, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    if (list && list->format == 32 && list->type == XCB_ATOM_WINDOW) {
      auto* ids = static_cast<uint32_t*>(xcb_get_property_value(list.p));
      windows.assign(ids, ids + xcb_get_property_value_length(list.p) / 4);
      managed = true;
    }
  }
  // The root's children come bottom to top as well; their layers then depend only on
  // override_redirect. No tree at all means no list.
  if (!managed) {
    Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_), nullptr));
    if (!tree) return std::nullopt;
    auto* ids = xcb_query_tree_children(tree.p);
    windows.assign(ids, ids + xcb_query_tree_children_length(tree.p));
  }

  // Ask everything first, then collect the answers: one round trip for the whole list.
  struct Pending {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t type, state, opacity;
  };
  std::vector<Pending> pending;
  pending.reserve(windows.size());
  // The requests are sent in window order, and pending keeps that order, so the entries stay
  // bottom to top until the reversal.
  for (uint32_t w : windows)
    pending.push_back(Pending{xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                              xcb_translate_coordinates(c, w, root_, 0, 0),
                              xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, 32),
                              xcb_get_property(c, 0, w, stateAtom, XCB_ATOM_ATOM, 0, 64),
                              xcb_get_property(c, 0, w, opacityAtom, XCB_ATOM_CARDINAL, 0, 1)});

  std::vector<WindowEntry> entries;
  for (const auto& p : pending) {
    // All six replies are claimed before any window is skipped, so no answer is left waiting in
    // the connection.
    Reply attributes(xcb_get_window_attributes_reply(c, p.attributes, nullptr));
    Reply geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
    Reply origin(xcb_translate_coordinates_reply(c, p.origin, nullptr));
    Reply type(xcb_get_property_reply(c, p.type, nullptr));
    Reply state(xcb_get_property_reply(c, p.state, nullptr));
    Reply opacity(xcb_get_property_reply(c, p.opacity, nullptr));
    // Windows that are unmapped or under an unmapped ancestor are dropped, as is any window whose
    // attributes request failed.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;

    auto atoms = [](const Reply<xcb_get_property_reply_t>& r) {
      std::vector<uint32_t> list;
      // Only 32-bit lists are read; a missing or mistyped property gives an empty list, and an
      // empty type list counts as a normal window.
      if (r && r->format == 32) {
        auto* v = static_cast<uint32_t*>(xcb_get_property_value(r.p));
        list.assign(v, v + xcb_get_property_value_length(r.p) / 4);
      }
      return list;
    };
    auto types = atoms(type);
    auto states = atoms(state);
    auto has = [](const std::vector<uint32_t>& list, uint32_t a) {
      return a != XCB_ATOM_NONE && std::find(list.begin(), list.end(), a) != list.end();
    };
    if (has(types, typeDesktop) || has(states, hidden)) continue;

    WindowEntry entry;
    // Example: with a window-manager list, a DOCK window gets 20, a NORMAL window in state ABOVE
    // gets 3, and a MENU window gets 101.
    if (!managed)
      entry.layer = attributes->override_redirect ? 101 : 0;
    else if (has(types, typeDock))
      entry.layer = 20;
    else if (types.empty() || has(types, typeNormal) || has(types, typeDialog))
      entry.layer = has(states, above) ? 3 : 0;
    else
      entry.layer = 101;
    if (opacity && opacity->format == 32 && xcb_get_property_value_length(opacity.p) >= 4)
      entry.alpha = *static_cast<uint32_t*>(xcb_get_property_value(opacity.p)) / 4294967295.0;
    // The position is where the window's (0, 0) lands in root coordinates, and the size, without
    // the border, comes from the geometry reply; if either request fails, bounds stay absent.
    if (geometry && origin)
      entry.bounds = Rect{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    entries.push_back(entry);
  }
  std::reverse(entries.begin(), entries.end()); // front to back
  return entries;
}

} // namespace noctivar::platform
