#include "platform/screens/Screens.h"
#include "platform/screens/X11Screens.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace noctivar::platform;

TEST(Screens, WithoutAServerThereIsNoDisplayAndNoWindowList) {
  const char* display = std::getenv("DISPLAY");
  if (display && *display) GTEST_SKIP() << "an X server is set";
  auto& screens = Screens::system();
  EXPECT_FALSE(screens.displayBounds(1));
  EXPECT_FALSE(screens.onScreenWindows());
  EXPECT_FALSE(screens.displayUUID(1));
}

TEST(Screens, AnX11ServerListsItsMonitorsAndWindows) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X server";
  auto x11 = X11Screens::connect();
  ASSERT_TRUE(x11);
  auto ids = x11->displayIDs();
  ASSERT_FALSE(ids.empty());
  auto bounds = x11->displayBounds(ids.front());
  ASSERT_TRUE(bounds);
  EXPECT_GT(bounds->width, 0);
  EXPECT_GT(bounds->height, 0);
  EXPECT_FALSE(x11->displayBounds(0xFFFFFFF0u));
  if (auto uuid = x11->displayUUID(ids.front())) {
    EXPECT_EQ(uuid->size(), 36u);
  }
  EXPECT_TRUE(x11->onScreenWindows());
}
