/*
 * Tests the screen queries against an X server. A shared helper uses the server named by DISPLAY
 * or starts a private Xvfb, whose number it learns from a pipe, and kills it at exit. One test,
 * run first and skipped when DISPLAY is set, checks that without a server every query gives
 * nothing. The others check monitors and bounds, and that a mapped window is listed with its
 * bounds and opacity and is gone once unmapped.
 */
#include "platform/screens/Screens.h"
#include "platform/screens/X11Screens.h"

#include "tests/support/Requires.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace noctivar::platform;

namespace {

// An X server for the X11 tests: the one DISPLAY names, else a private Xvfb started for this
// process (when installed). Gives nothing when neither is there.
class XServer {
public:
  // Started on first use; the static's destructor stops and reaps the Xvfb at exit.
  static XServer& shared() {
    static XServer server;
    return server;
  }
  bool available() const { return available_; }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

private:
  // Xvfb gets the pipe's write end through -displayfd and its stderr goes to /dev/null. The parent
  // closes its copy of the write end so the read below ends if Xvfb exits without writing.
  XServer() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
      available_ = true;
      return;
    }
    if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                          "1280x800x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    // Xvfb writes its display number followed by a newline once it accepts connections.
    std::string number;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
    ::close(fds[0]);
    // Nothing read means Xvfb wrote no display number, so no server is offered; the destructor
    // still stops the process.
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    available_ = true;
  }
  pid_t pid_ = -1;
  bool available_ = false;
};

} // namespace

// Skipped when DISPLAY is set; it runs before the X11 tests, which may set DISPLAY for the private
// server.
TEST(Screens, WithoutAServerThereIsNoDisplayAndNoWindowList) {
  // Runs before the X11 tests start a private server (declaration order).
  const char* display = std::getenv("DISPLAY");
  if (display && *display) GTEST_SKIP() << "an X server is set";
  auto& screens = Screens::system();
  EXPECT_FALSE(screens.displayBounds(1));
  EXPECT_FALSE(screens.onScreenWindows());
  EXPECT_FALSE(screens.displayUUID(1));
}

TEST(Screens, AnX11ServerListsItsMonitorsAndWindows) {
  NOCTIVAR_REQUIRE_X(XServer::shared().available());
  auto x11 = X11Screens::connect();
  ASSERT_TRUE(x11);
  auto ids = x11->displayIDs();
  ASSERT_FALSE(ids.empty());
  auto bounds = x11->displayBounds(ids.front());
  ASSERT_TRUE(bounds);
  EXPECT_GT(bounds->width, 0);
  EXPECT_GT(bounds->height, 0);
  // An id no monitor has gives no bounds.
  EXPECT_FALSE(x11->displayBounds(0xFFFFFFF0u));
  if (auto uuid = x11->displayUUID(ids.front())) {
    // 36 characters is a UUID in its hyphenated text form.
    EXPECT_EQ(uuid->size(), 36u);
  }
  EXPECT_TRUE(x11->onScreenWindows());
}

TEST(Screens, AMappedX11WindowIsListedWithItsBoundsAndOpacity) {
  NOCTIVAR_REQUIRE_X(XServer::shared().available());
  auto x11 = X11Screens::connect();
  ASSERT_TRUE(x11);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  // A borderless 200×100 window at (40, 30), used below to find it in the list.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 40, 30, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const char* name = "_NET_WM_WINDOW_OPACITY";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  ASSERT_TRUE(atom);
  // On the 0 to 0xFFFFFFFF opacity scale, 0x7FFFFFFF is just below one half.
  uint32_t half = 0x7FFFFFFF;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &half);
  std::free(atom);
  xcb_map_window(c, w);
  // Waiting for a reply makes the server handle every earlier request, so the window is mapped
  // before the list is read.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: the map is done

  auto windows = x11->onScreenWindows();
  ASSERT_TRUE(windows);
  auto found = std::find_if(windows->begin(), windows->end(), [](const WindowEntry& e) {
    return e.bounds && *e.bounds == Rect{40, 30, 200, 100};
  });
  ASSERT_NE(found, windows->end());
  EXPECT_EQ(found->layer, 0);
  ASSERT_TRUE(found->alpha);
  EXPECT_NEAR(*found->alpha, 0.5, 1e-6);
  EXPECT_LE(*found->alpha, 0.5); // 0x7FFFFFFF is just below one half: it does not count as opaque

  // Once unmapped, a window with those bounds must no longer be listed.
  xcb_unmap_window(c, w);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  windows = x11->onScreenWindows();
  ASSERT_TRUE(windows);
  EXPECT_TRUE(std::none_of(windows->begin(), windows->end(), [](const WindowEntry& e) {
    return e.bounds && *e.bounds == Rect{40, 30, 200, 100};
  }));
  xcb_disconnect(c);
}
