/*
 * Exercises Surface, which allocates zero-filled pixel memory with rows padded to a multiple of 16
 * bytes and gives each surface its own id. It refuses sizes that are zero, negative or too large
 * to compute. Surface::adopt maps the same memory again from a duplicated descriptor, with the
 * geometry passed in, and refuses geometry larger than the memory or a descriptor without seals.
 * Pixels are written under a SurfaceLock that is released at the end of its scope, before the
 * second mapping reads them.
 */
#include "platform/surface/Surface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace noctivar::platform;

TEST(Surface, GeometryIdsAndZeroFill) {
  auto a = Surface::create(17, 3);
  auto b = Surface::create(64, 64);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width(), 17);
  EXPECT_EQ(a->height(), 3);
  EXPECT_EQ(a->bytesPerElement(), 4);
  EXPECT_EQ(a->bytesPerRow(), 80); // 68 rounded up to 16
  // 80 bytes a row times 3 rows gives 240.
  EXPECT_EQ(a->allocationSize(), 240u);
  EXPECT_EQ(a->pixelFormat(), 0x42475241u);
  EXPECT_NE(a->id(), b->id());
  // Every byte of the fresh allocation reads zero, not just the visible pixels.
  for (size_t i = 0; i < a->allocationSize(); ++i) ASSERT_EQ(a->baseAddress()[i], 0);
}

TEST(Surface, RefusesSizesThatCannotBeMade) {
  EXPECT_EQ(Surface::create(0, 10), nullptr);
  EXPECT_EQ(Surface::create(10, -1), nullptr);
  // INT64_MAX / 2 × 2 rows × 4 bytes already exceeds the 64-bit range.
  EXPECT_EQ(Surface::create(INT64_MAX / 2, 2), nullptr);
  EXPECT_EQ(Surface::create(1 << 30, 1 << 30), nullptr); // 4 * 2^60 bytes overflows
}

TEST(Surface, AnotherMappingOfTheDescriptorSeesTheSamePixels) {
  auto surface = Surface::create(8, 8);
  ASSERT_TRUE(surface);
  {
    // The lock goes out of scope at the closing brace, so it is released before the descriptor is
    // duplicated and mapped again.
    SurfaceLock lock(*surface);
    auto* pixels = reinterpret_cast<uint32_t*>(surface->baseAddress());
    pixels[0] = 0xFF102030;
  }
  // adopt is given a duplicate, so the first surface keeps its own descriptor open.
  auto received = Surface::adopt(dup(surface->fileDescriptor()), surface->id(), 8, 8, surface->bytesPerRow(), 4,
                                 Surface::pixelFormatBGRA);
  ASSERT_TRUE(received);
  EXPECT_EQ(received->id(), surface->id());
  EXPECT_EQ(reinterpret_cast<uint32_t*>(received->baseAddress())[0], 0xFF102030u);
  // The memory cannot be shrunk under a reader.
  EXPECT_NE(ftruncate(surface->fileDescriptor(), 16), 0);
}

TEST(Surface, AdoptRefusesGeometryBeyondTheMemoryAndUnsealedDescriptors) {
  auto surface = Surface::create(8, 8);
  ASSERT_TRUE(surface);
  // A height of 9 asks for one row more than the 8 × 8 memory holds.
  EXPECT_EQ(Surface::adopt(dup(surface->fileDescriptor()), 1, 8, 9, surface->bytesPerRow(), 4, 0), nullptr);
  EXPECT_EQ(Surface::adopt(dup(surface->fileDescriptor()), 1, 8, 8, 16, 4, 0), nullptr); // row shorter than a line
  // This memfd is created without MFD_ALLOW_SEALING, so it carries no seals. At 4096 bytes it is
  // big enough for 8 rows of 32 bytes, so the missing seals are the only thing wrong with it.
  int plain = memfd_create("plain", MFD_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(ftruncate(plain, 4096), 0);
  EXPECT_EQ(Surface::adopt(plain, 1, 8, 8, 32, 4, 0), nullptr);
}
