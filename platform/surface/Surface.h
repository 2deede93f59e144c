// Frame surfaces: pixel memory that can be handed to another process as a file descriptor.
//
// A surface is a sealed memfd mapped into this process: width and height in pixels, bytes per
// element and per row, a pixel format code, and an id unique within the process that made it.
// Its size is sealed, so a process that maps a received descriptor can trust it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace noctivar::platform {

class Surface {
public:
  // Four-character code "BGRA": 32-bit pixels, bytes blue, green, red, alpha in memory.
  static constexpr uint32_t pixelFormatBGRA = 0x42475241;

  // A zero-filled surface; null when a side is not positive, the byte count overflows, or the
  // memory cannot be had. Rows are padded to a multiple of 16 bytes.
  static std::shared_ptr<Surface> create(int64_t width, int64_t height, int64_t bytesPerElement = 4,
                                         uint32_t pixelFormat = pixelFormatBGRA);

  // Maps a surface received from another process; takes ownership of `fd`. Null (and `fd` closed)
  // when the geometry is inconsistent or larger than the memory behind the descriptor.
  static std::shared_ptr<Surface> adopt(int fd, uint32_t id, int64_t width, int64_t height, int64_t bytesPerRow,
                                        int64_t bytesPerElement, uint32_t pixelFormat);

  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  uint32_t id() const { return id_; }
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  int64_t bytesPerElement() const { return bytesPerElement_; }
  int64_t bytesPerRow() const { return bytesPerRow_; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  size_t allocationSize() const { return size_; }

  // CPU access within this process goes between lock() and unlock(); writers in this process
  // (the renderer's read-back, a snapshot copy) hold the lock while they touch the pixels.
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  uint8_t* baseAddress() const { return base_; }

  // The descriptor that stays owned by the surface; dup() it to hand it on.
  int fileDescriptor() const { return fd_; }

private:
  Surface() = default;
  // Takes ownership of a mapped descriptor.
  static std::shared_ptr<Surface> wrap(uint32_t id, int64_t width, int64_t height, int64_t bytesPerElement,
                                       int64_t bytesPerRow, uint32_t pixelFormat, size_t size, int fd, void* base);

  uint32_t id_ = 0;
  int64_t width_ = 0, height_ = 0, bytesPerElement_ = 0, bytesPerRow_ = 0;
  uint32_t pixelFormat_ = 0;
  size_t size_ = 0;
  int fd_ = -1;
  uint8_t* base_ = nullptr;
  std::mutex mutex_;
};

// Scoped CPU access to a surface.
class SurfaceLock {
public:
  explicit SurfaceLock(Surface& surface) : surface_(surface) { surface_.lock(); }
  ~SurfaceLock() { surface_.unlock(); }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

private:
  Surface& surface_;
};

} // namespace noctivar::platform
