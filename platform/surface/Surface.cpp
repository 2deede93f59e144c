/*
 * Creates surfaces as sealed memfds mapped read-write, or maps a descriptor another process sent
 * after checking its geometry against the memory behind it. Both paths end in wrap(), and the
 * Surface then owns the descriptor and the mapping and releases them in its destructor. Created
 * surfaces take ids from one process-wide counter that starts at 1, and adopted surfaces keep the
 * sender's id.
 */
#include "platform/surface/Surface.h"

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace noctivar::platform {

namespace {
std::atomic<uint32_t> nextID{1};

// Checked geometry: rows padded to 16 bytes; false on any overflow or non-positive value.
bool layout(int64_t width, int64_t height, int64_t bytesPerElement, int64_t& bytesPerRow, size_t& size) {
  if (width <= 0 || height <= 0 || bytesPerElement <= 0) return false;
  int64_t row = 0, total = 0;
  if (__builtin_mul_overflow(width, bytesPerElement, &row)) return false;
  if (__builtin_add_overflow(row, 15, &row)) return false;
  // Example: a width of 3 at 4 bytes is 12 bytes; adding 15 gives 27, which masks down to a
  // 16-byte row, and 2 rows make 32 bytes.
  row &= ~int64_t{15};
  if (__builtin_mul_overflow(row, height, &total)) return false;
  bytesPerRow = row;
  size = static_cast<size_t>(total);
  return true;
}
} // namespace

std::shared_ptr<Surface> Surface::create(int64_t width, int64_t height, int64_t bytesPerElement, uint32_t pixelFormat) {
  int64_t bytesPerRow = 0;
  size_t size = 0;
  if (!layout(width, height, bytesPerElement, bytesPerRow, size)) return nullptr;
  // ftruncate gives the memfd its size, zero-filled; the seals then fix that size, and F_SEAL_SEAL
  // blocks any further seal.
  int fd = memfd_create("noctivar-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    close(fd);
    return nullptr;
  }
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  // fetch_add keeps ids distinct when several threads create surfaces at once.
  return wrap(nextID.fetch_add(1), width, height, bytesPerElement, bytesPerRow, pixelFormat, size, fd, base);
}

std::shared_ptr<Surface> Surface::adopt(int fd, uint32_t id, int64_t width, int64_t height, int64_t bytesPerRow,
                                        int64_t bytesPerElement, uint32_t pixelFormat) {
  // adopt owns fd from the call on, so every failure path closes it.
  auto fail = [fd] {
    if (fd >= 0) close(fd);
    return std::shared_ptr<Surface>();
  };
  if (fd < 0 || width <= 0 || height <= 0 || bytesPerElement <= 0) return fail();
  int64_t minimumRow = 0, total = 0;
  // The row must hold at least width times bytes per element; extra padding is accepted as sent.
  if (__builtin_mul_overflow(width, bytesPerElement, &minimumRow) || bytesPerRow < minimumRow ||
      __builtin_mul_overflow(bytesPerRow, height, &total))
    return fail();
  struct stat info {};
  // The descriptor's current size must already cover height rows of bytesPerRow.
  if (fstat(fd, &info) != 0 || info.st_size < total) return fail();
  // The sender may not shrink the memory under us later: only sealed descriptors are trusted.
  int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0 || !(seals & F_SEAL_SHRINK)) return fail();
  auto size = static_cast<size_t>(total);
  void* base = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // A descriptor that refuses a writable shared mapping, such as one opened read-only, is mapped
  // read-only instead.
  if (base == MAP_FAILED) base = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return fail();
  return wrap(id, width, height, bytesPerElement, bytesPerRow, pixelFormat, size, fd, base);
}

std::shared_ptr<Surface> Surface::wrap(uint32_t id, int64_t width, int64_t height, int64_t bytesPerElement,
                                       int64_t bytesPerRow, uint32_t pixelFormat, size_t size, int fd, void* base) {
  std::shared_ptr<Surface> surface(new Surface());
  surface->id_ = id;
  surface->width_ = width;
  surface->height_ = height;
  surface->bytesPerElement_ = bytesPerElement;
  surface->bytesPerRow_ = bytesPerRow;
  surface->pixelFormat_ = pixelFormat;
  surface->size_ = size;
  surface->fd_ = fd;
  surface->base_ = static_cast<uint8_t*>(base);
  return surface;
}

Surface::~Surface() {
  if (base_) munmap(base_, size_);
  if (fd_ >= 0) close(fd_);
}

} // namespace noctivar::platform
