/*
 * Wraps a pixel buffer in a cairo ARGB32 image surface. The constructor allocates zeroed memory
 * sized by cairo's stride, and wrap() attaches memory the caller owns. Both go through attach(),
 * which sets the fields only once the surface is valid, so a null surface_ is what empty means.
 * Direct pixel access must be bracketed: finishPainting() flushes cairo before reading, and
 * markChanged() tells cairo after writing.
 */
#include "engine/gfx2d/Bitmap.h"

#include <cairo.h>

#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace noctivar::gfx2d {

// Cairo's ARGB32 words are B, G, R, A in memory only on little-endian machines: the layout textures
// take.
static_assert(std::endian::native == std::endian::little);

Bitmap::Bitmap(int width, int height) {
  if (width < 1 || height < 1) return;
  // cairo gives a non-positive stride for a width it cannot hold, which leaves the bitmap empty.
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride <= 0) return;
  size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  // nothrow new, so a failed allocation leaves an empty bitmap instead of throwing.
  owned_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!owned_) return;
  std::memset(owned_.get(), 0, bytes);
  attach(owned_.get(), width, height, stride);
  // If cairo refuses the surface, the memory is freed so the bitmap is fully empty.
  if (!surface_) owned_.reset();
}

Bitmap Bitmap::wrap(void* pixels, int width, int height, int bytesPerRow) {
  Bitmap b;
  // Rejects bad arguments before cairo sees them; b is returned empty.
  if (!pixels || width < 1 || height < 1 || bytesPerRow < 4 * width || bytesPerRow % 4 != 0) return b;
  b.attach(static_cast<uint8_t*>(pixels), width, height, bytesPerRow);
  return b;
}

void Bitmap::attach(uint8_t* data, int width, int height, int bytesPerRow) {
  cairo_surface_t* s = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, bytesPerRow);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  surface_ = s;
  data_ = data;
  width_ = width;
  height_ = height;
  bytesPerRow_ = bytesPerRow;
}

// The members are default-initialised first, so release() inside the assignment finds nothing to
// free.
Bitmap::Bitmap(Bitmap&& other) noexcept { *this = std::move(other); }

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
  if (this != &other) {
    release();
    owned_ = std::move(other.owned_);
    data_ = std::exchange(other.data_, nullptr);
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    bytesPerRow_ = std::exchange(other.bytesPerRow_, 0);
    surface_ = std::exchange(other.surface_, nullptr);
  }
  return *this;
}

Bitmap::~Bitmap() { release(); }

void Bitmap::release() {
  if (surface_) {
    // The surface is finished and destroyed before owned_ is reset, so cairo stops using the
    // memory before it is freed.
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
  }
  surface_ = nullptr;
  owned_.reset();
  data_ = nullptr;
  width_ = height_ = bytesPerRow_ = 0;
}

Bitmap Bitmap::clone() const {
  if (isEmpty()) return {};
  // Pending painting is flushed first so the copy sees it.
  const_cast<Bitmap*>(this)->finishPainting();
  Bitmap copy(width_, height_);
  if (copy.isEmpty()) return copy;
  // Copies width × 4 bytes per row, because the source stride may include padding that the copy's
  // stride does not.
  for (int y = 0; y < height_; ++y)
    std::memcpy(copy.data_ + static_cast<size_t>(y) * copy.bytesPerRow_, data_ + static_cast<size_t>(y) * bytesPerRow_,
                static_cast<size_t>(width_) * 4);
  copy.markChanged();
  return copy;
}

uint32_t Bitmap::pixel(int x, int y) const {
  // Out of range returns 0, which is the same as a transparent black pixel.
  if (isEmpty() || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t v;
  std::memcpy(&v, data_ + static_cast<size_t>(y) * bytesPerRow_ + static_cast<size_t>(x) * 4, 4);
  return v;
}

void Bitmap::fill(uint32_t premultiplied) {
  if (isEmpty()) return;
  // Flushes before the direct writes, then marks the surface dirty so cairo does not keep stale
  // pixels.
  finishPainting();
  for (int y = 0; y < height_; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data_ + static_cast<size_t>(y) * bytesPerRow_);
    std::fill(row, row + width_, premultiplied);
  }
  markChanged();
}

void Bitmap::finishPainting() {
  if (surface_) cairo_surface_flush(surface_);
}

void Bitmap::markChanged() {
  if (surface_) cairo_surface_mark_dirty(surface_);
}

} // namespace noctivar::gfx2d
