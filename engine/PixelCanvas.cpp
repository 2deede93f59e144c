/*
 * Draws into the canvas's pixel vector on the CPU and stamps each changed picture with a
 * generation. Every drawing call except set ends in fillRect, which clips to the canvas and sets
 * changed_. text and sprite turn lit font cells or palette characters into scale × scale blocks,
 * and frame draws four one-pixel rectangles. The free helpers scale or mix colours per channel
 * with saturating truncation.
 */
#include "engine/PixelCanvas.h"

#include "engine/PixelFont.h"
#include "engine/gfx2d/Graphemes.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace noctivar::engine {

// One counter shared by all canvases hands out stamps from 1 upward, so 0 is never a stamp. A new
// stamp is taken only when the picture changed since the last call, and a copied canvas keeps its
// source's stamp until either side changes.
uint64_t PixelCanvas::generation() const {
  static std::atomic<uint64_t> next{1};
  if (changed_) {
    generation_ = next.fetch_add(1, std::memory_order_relaxed);
    changed_ = false;
  }
  return generation_;
}

void PixelCanvas::resize(int width, int height, uint32_t fill) {
  // A new canvas has no pixels yet, whatever sides it asks for: it always gets at least 1 x 1.
  if (width == width_ && height == height_ && !pixels_.empty()) return;
  changed_ = true;
  width_ = std::max(width, 1);
  height_ = std::max(height, 1);
  pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill);
}

void PixelCanvas::clear(uint32_t color) {
  std::fill(pixels_.begin(), pixels_.end(), color);
  changed_ = true;
}

void PixelCanvas::fillRect(int x, int y, int w, int h, uint32_t color) {
  if (w < 1 || h < 1) return;
  // Clip in 64 bits: x + w may overflow an int.
  int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  int64_t x1 = std::min<int64_t>(int64_t(x) + w, width_), y1 = std::min<int64_t>(int64_t(y) + h, height_);
  // This also rejects rectangles wholly off the canvas without marking a change: x = -10, w = 5
  // gives x0 = 0 and x1 = -5.
  if (x0 >= x1 || y0 >= y1) return;
  changed_ = true;
  for (int64_t row = y0; row < y1; ++row) {
    uint32_t* p = pixels_.data() + row * width_;
    std::fill(p + x0, p + x1, color);
  }
}

void PixelCanvas::text(std::string_view s, int x, int y, int scale, uint32_t color, int spacing) {
  std::string upper = gfx2d::upperCased(s);
  int64_t pen = x;
  const int64_t advance = int64_t(3 + spacing) * scale;
  auto drawGlyph = [&](const PixelFont::Glyph* g) {
    // Glyphs starting at or left of -4 × scale, or at or past the right edge, are skipped. The pen
    // still advances, so a missing glyph leaves a blank of the same width.
    if (g && pen > -4 * int64_t(std::max(scale, 1)) && pen < width_)
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 3; ++c)
          if (g->at(r)[c] == '#') fillRect(int(pen + c * scale), y + r * scale, scale, scale, color);
    pen += advance;
  };
  // Pure ASCII is walked byte by byte. Any other text is split into graphemes, so a multi-byte
  // character takes one glyph lookup and one advance.
  if (gfx2d::isAscii(upper)) {
    for (size_t i = 0; i < upper.size(); ++i) {
      if (upper[i] == '\r' && i + 1 < upper.size() && upper[i + 1] == '\n') ++i; // one character
      drawGlyph(PixelFont::glyph(upper[i]));
    }
  } else {
    for (const std::string& ch : gfx2d::graphemes(upper)) drawGlyph(PixelFont::glyph(std::string_view(ch)));
  }
}

void PixelCanvas::frame(int x, int y, int w, int h, uint32_t color) {
  if (w < 1 || h < 1) return;
  fillRect(x, y, w, 1, color);
  fillRect(x, int(int64_t(y) + h - 1), w, 1, color);
  fillRect(x, y, 1, h, color);
  fillRect(int(int64_t(x) + w - 1), y, 1, h, color);
}

void PixelCanvas::sprite(const std::vector<std::string>& rows, int x, int y, int scale,
                         const std::map<char, uint32_t>& palette, bool flipX) {
  if (scale < 1) return;
  std::array<uint32_t, 256> colors{};
  std::array<bool, 256> has{};
  // Characters are indexed as unsigned char, so bytes above 127 land in 128...255 rather than at a
  // negative index.
  for (const auto& [ch, c] : palette) {
    colors[static_cast<unsigned char>(ch)] = c;
    has[static_cast<unsigned char>(ch)] = true;
  }
  for (size_t r = 0; r < rows.size(); ++r) {
    const std::string& row = rows[r];
    const int n = int(row.size());
    for (int i = 0; i < n; ++i) {
      auto ch = static_cast<unsigned char>(row[size_t(i)]);
      if (!has[ch]) continue;
      // Mirroring uses each row's own length, so rows of unequal length mirror about different
      // columns.
      int column = flipX ? n - 1 - i : i;
      fillRect(x + column * scale, y + int(r) * scale, scale, scale, colors[ch]);
    }
  }
}

namespace {

uint32_t channel(float v) {
  // Negative products give 0 and products over 255 give 255: 200 × 1.5 = 300 gives 255.
  if (!(v > 0)) return 0; // also NaN
  if (v >= 255) return 255;
  return static_cast<uint32_t>(v); // truncation towards zero
}

} // namespace

uint32_t scaled(uint32_t color, float f) {
  uint32_t r = channel(float((color >> 16) & 0xFF) * f);
  uint32_t g = channel(float((color >> 8) & 0xFF) * f);
  uint32_t b = channel(float(color & 0xFF) * f);
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// Example: channel 100 in color, 200 in other, t = 0.25 gives 200 × 0.25 + 100 × 0.75 = 125. A t
// outside 0...1 extrapolates, and channel then clamps the result.
uint32_t mixed(uint32_t color, uint32_t other, float t) {
  auto mix = [&](int shift) {
    float a = float((color >> shift) & 0xFF), o = float((other >> shift) & 0xFF);
    return channel(o * t + a * (1 - t));
  };
  return 0xFF000000u | mix(16) << 16 | mix(8) << 8 | mix(0);
}

} // namespace noctivar::engine
