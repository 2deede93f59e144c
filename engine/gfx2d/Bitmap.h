// A CPU bitmap in the layout that textures take: 32-bit pixels, premultiplied alpha, bytes B, G, R, A
// in memory (0xAARRGGBB read as a little-endian word), row 0 at the top.
//
// A bitmap either owns its zero-filled pixels or wraps memory that someone else owns (a pixel canvas,
// say), which must then outlive it. An empty bitmap (a side below 1, or memory that could not be had)
// has no pixels; painting into it does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace noctivar::gfx2d {

class Bitmap {
public:
  Bitmap() = default;
  // Owned, zero-filled (transparent black) pixels; empty when either side is below 1.
  Bitmap(int width, int height);
  // Wraps `pixels` (bytesPerRow a multiple of 4, at least 4 × width); empty when pixels is null.
  static Bitmap wrap(void* pixels, int width, int height, int bytesPerRow);

  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&& other) noexcept;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap();

  // An owned copy of the pixels.
  Bitmap clone() const;

  bool isEmpty() const { return surface_ == nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerRow() const { return bytesPerRow_; }
  size_t byteCount() const { return static_cast<size_t>(bytesPerRow_) * static_cast<size_t>(height_); }

  // The pixel bytes; call finishPainting() before reading them after painting.
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  // One pixel as 0xAARRGGBB (premultiplied); 0 outside the bitmap.
  uint32_t pixel(int x, int y) const;
  // Fills every pixel with one premultiplied 0xAARRGGBB value.
  void fill(uint32_t premultiplied);

  // Makes painted pixels visible in data() (painting is done by Painter through the surface).
  void finishPainting();
  // Tells the painter that data() was changed directly.
  void markChanged();

  cairo_surface_t* surface() const { return surface_; }

private:
  void attach(uint8_t* data, int width, int height, int bytesPerRow);
  void release();

  std::unique_ptr<uint8_t[]> owned_;
  uint8_t* data_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int bytesPerRow_ = 0;
  cairo_surface_t* surface_ = nullptr;
};

} // namespace noctivar::gfx2d
