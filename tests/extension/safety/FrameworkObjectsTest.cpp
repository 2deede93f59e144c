/*
 * Checks createRemoteContextXPC and createSnapshotXPC against class registries built inside each
 * test. The context id goes into an ivar named "box" when one is at least 32 bits wide, otherwise
 * into the first slot after the class pointer. A missing class or an instance with no room gives
 * null and one host log line per failure. A snapshot holds a shared reference to its surface at
 * offset 8 until the object is released.
 */
#include "extension/safety/FrameworkObjects.h"
#include "platform/surface/Surface.h"

#include "platform/log/Log.h"

#include <gtest/gtest.h>

using namespace noctivar;
using namespace noctivar::extension;
using namespace noctivar::platform;

TEST(FrameworkObjectsTest, RemoteContextIdGoesIntoBoxOrTheFirstSlot) {
  platform::LogCapture capture;
  objc::ClassRegistry registry;
  // "pad" fills offsets 8 to 15, so the 4-byte "box" lands at 16; the id must appear there and
  // leave offset 8 zero.
  registry.registerClass({.name = "WallpaperRemoteContextXPC", .ivars = {{"pad", 8}, {"box", 4, 4}}});
  objc::Id withBox = createRemoteContextXPC(0xC0FFEEu, registry);
  ASSERT_NE(withBox, nullptr);
  EXPECT_EQ(withBox->load<uint32_t>(16), 0xC0FFEEu);
  EXPECT_EQ(withBox->load<uint32_t>(8), 0u);

  objc::ClassRegistry noBox;
  noBox.registerClass({.name = "WallpaperRemoteContextXPC", .ivars = {{"other", 8}}});
  // With no "box" ivar the id goes into the first slot, offset 8, and success logs nothing.
  objc::Id first = createRemoteContextXPC(9u, noBox);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->load<uint32_t>(8), 9u);
  EXPECT_TRUE(capture.messages("host").empty());
}

TEST(FrameworkObjectsTest, MissingClassesAndInstancesWithoutRoomGiveNothing) {
  platform::LogCapture capture;
  objc::ClassRegistry empty;
  EXPECT_EQ(createRemoteContextXPC(1u, empty), nullptr);
  EXPECT_EQ(createSnapshotXPC(Surface::create(2, 2), empty), nullptr);

  objc::ClassRegistry tiny; // instances are only the class pointer
  tiny.registerClass({.name = "WallpaperRemoteContextXPC"});
  tiny.registerClass({.name = "WallpaperSnapshotXPC"});
  EXPECT_EQ(createRemoteContextXPC(1u, tiny), nullptr);
  EXPECT_EQ(createSnapshotXPC(Surface::create(2, 2), tiny), nullptr);

  objc::ClassRegistry narrow; // a "box" too small for 32 bits
  narrow.registerClass({.name = "WallpaperRemoteContextXPC", .ivars = {{"box", 2, 2}, {"rest", 8}}});
  EXPECT_EQ(createRemoteContextXPC(1u, narrow), nullptr);

  // Every failed creation logs exactly one line, in call order.
  EXPECT_EQ(capture.messages("host"),
            (std::vector<std::string>{"could not create WallpaperRemoteContextXPC", "could not create WallpaperSnapshotXPC",
                                      "could not create WallpaperRemoteContextXPC", "could not create WallpaperSnapshotXPC",
                                      "could not create WallpaperRemoteContextXPC"}));
}

TEST(FrameworkObjectsTest, SnapshotRetainsTheSurface) {
  objc::ClassRegistry registry;
  // The weak_ptr shows that the snapshot keeps the surface alive through the reference at offset
  // 8, and that releasing the snapshot frees the surface.
  registry.registerClass({.name = "WallpaperSnapshotXPC", .ivars = {{"_surface"}}});
  auto surface = Surface::create(4, 4);
  std::weak_ptr<Surface> watch = surface;
  objc::Id snapshot = createSnapshotXPC(std::move(surface), registry);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(snapshot->reference<Surface>(8), watch.lock());
  snapshot.reset();
  EXPECT_TRUE(watch.expired());
}
