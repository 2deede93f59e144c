// A small CPU canvas of 32-bit pixels 0xAARRGGBB (bytes B, G, R, A in memory: the BGRA texture
// layout), row 0 at the top, that the retro and clock scenes redraw on the CPU and show through a
// PixelPresenter. Every drawing operation clips to the canvas and writes colours unchanged (no
// blending). For painting with paths and text, wrap the pixels in a gfx2d::Bitmap.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::engine {

class PixelCanvas {
public:
  // A 1 × 1 canvas of transparent black until the first resize.
  PixelCanvas() : width_(1), height_(1), pixels_(1, 0) {}
  PixelCanvas(int width, int height, uint32_t fill) { resize(width, height, fill); }

  int width() const { return width_; }
  int height() const { return height_; }
  // Writable access counts as a change of the picture.
  std::span<uint32_t> pixels() {
    changed_ = true;
    return pixels_;
  }
  std::span<const uint32_t> pixels() const { return pixels_; }
  uint32_t* data() {
    changed_ = true;
    return pixels_.data();
  }
  const uint32_t* data() const { return pixels_.data(); }
  // A stamp of the picture: equal stamps mean equal pixels (also across copies of a canvas), so a
  // presenter can skip uploading a canvas that did not change.
  uint64_t generation() const;
  // 0 outside the canvas.
  uint32_t pixel(int x, int y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_ ? pixels_[static_cast<size_t>(y) * width_ + x] : 0;
  }
  void set(int x, int y, uint32_t color) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
      pixels_[static_cast<size_t>(y) * width_ + x] = color;
      changed_ = true;
    }
  }

  // Keeps everything when the size is the current one; otherwise at least 1 × 1, every pixel `fill`.
  void resize(int width, int height, uint32_t fill);
  void clear(uint32_t color);
  // A filled w × h block, clipped; nothing for a side below 1.
  void fillRect(int x, int y, int w, int h, uint32_t color);
  // Upper-cased text in the 3 × 5 pixel font: each lit cell a scale × scale block; the pen advances
  // (3 + spacing) × scale per character, glyph or not.
  void text(std::string_view s, int x, int y, int scale, uint32_t color, int spacing);
  // A one-pixel outline; nothing for a side below 1.
  void frame(int x, int y, int w, int h, uint32_t color);
  // Row r at y + r × scale; character i at column i (mirrored within its row when flipX), a
  // scale × scale block in palette[character]; characters without a colour are transparent.
  void sprite(const std::vector<std::string>& rows, int x, int y, int scale, const std::map<char, uint32_t>& palette,
              bool flipX);

private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
  mutable bool changed_ = true;
  mutable uint64_t generation_ = 0;
};

// Red, green and blue times f, truncated and clamped to 0...255; alpha 255.
uint32_t scaled(uint32_t color, float f);
// t × other + (1 − t) × color per channel, truncated and clamped; alpha 255.
uint32_t mixed(uint32_t color, uint32_t other, float t);

} // namespace noctivar::engine
