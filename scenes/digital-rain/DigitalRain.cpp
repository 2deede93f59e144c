/*
 * Models the digital-rain scene. layout turns a size in points and a backing scale into a grid of
 * pixel cells, and builds new columns only when the column or row count changes. update runs a
 * fixed 1/60-second clock. Each tick moves every column's head down, replaces columns whose tail
 * has passed the bottom, and swaps random glyphs 30 times a second. quads turns that state into
 * sprite quads for the glyphs and the head glows. All randomness comes from the single seeded
 * generator, so the same seed and the same calls give the same rain.
 */
#include "scenes/digital-rain/DigitalRain.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

// Layouts beyond any real display would only cost memory.
constexpr int kMaxCount = 4096;

// A count from a quotient, truncated; at least 1 (NaN and infinities too), at most kMaxCount.
int countOf(float q) {
  // The negated test also catches NaN. For example, 0.5 → 1, NaN → 1, 37.9 → 37.
  if (!(q >= 1)) return 1;
  // Infinity and anything from 4096 up become 4096.
  if (!(q < float(kMaxCount))) return kMaxCount;
  return int(q);
}

} // namespace

const std::array<char32_t, DigitalRain::glyphCount>& DigitalRain::codePoints() {
  // The fill follows glyphSet's order: 10 + 45 katakana, then 19 ASCII characters, then the broken
  // bar. That ends n at exactly 75, which is glyphCount. The string_view excludes the terminating
  // null.
  static const std::array<char32_t, glyphCount> all = [] {
    std::array<char32_t, glyphCount> a{};
    size_t n = 0;
    for (char32_t c = 0xFF66; c <= 0xFF6F; ++c) a[n++] = c;
    for (char32_t c = 0xFF71; c <= 0xFF9D; ++c) a[n++] = c;
    for (char c : std::string_view("0123456789Z:.=*+-<>")) a[n++] = char32_t(c);
    a[n++] = 0xA6;
    return a;
  }();
  return all;
}

std::array<float, 3> DigitalRain::tint(const std::string& color) {
  if (color == "cyan") return {0.35f, 0.95f, 1.0f};
  if (color == "amber") return {1.0f, 0.72f, 0.25f};
  if (color == "red") return {1.0f, 0.25f, 0.25f};
  if (color == "white") return {0.92f, 0.95f, 1.0f};
  return {0.25f, 1.0f, 0.45f};
}

DigitalRain::Config DigitalRain::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.pointSize = float(settings.number("size"));
  c.fall = float(settings.number("fall"));
  c.density = float(settings.number("density"));
  // The value is clamped while still 64-bit, so a huge setting cannot overflow the narrowing to
  // int.
  c.trail = int(std::clamp<int64_t>(settings.integer("trail"), 0, 10000));
  c.color = settings.choice("color");
  c.glow = float(settings.number("glow"));
  c.mirror = settings.boolean("mirror");
  return c;
}

DigitalRain::DigitalRain(const Config& config, uint64_t seed)
    : config_(config), tint_(tint(config.color)), random_(seed) {
  layout(1920, 1080, 1);
}

void DigitalRain::layout(float w, float h, float s) {
  if (!std::isfinite(s) || !(s > 0)) s = 1;
  cellPx_[0] = s * config_.pointSize;
  // Cells are 1.18 times as tall as wide. For example, 18 pt at scale 2 gives 36 × 42.48 pixels.
  cellPx_[1] = s * config_.pointSize * 1.18f;
  viewport_[0] = w * s;
  viewport_[1] = h * s;
  // The scale cancels here, so the column count depends on points alone: 1920 / 18 = 106.7 gives
  // 106 columns. Rows add one for the partial row at the bottom: at scale 1, 1080 / 21.24 + 1 =
  // 51.85 gives 51.
  const int cols = countOf(w * s / (s * config_.pointSize));
  const int newRows = countOf(h * s / cellPx_[1] + 1);
  // Cell sizes and the viewport are already updated above. When neither count changed, the running
  // columns are kept. Otherwise every column restarts from makeColumn(true).
  if (size_t(cols) == columns_.size() && newRows == rows_) return;
  rows_ = newRows;
  columns_.clear();
  columns_.reserve(size_t(cols));
  for (int i = 0; i < cols; ++i) columns_.push_back(makeColumn(true));
}

uint16_t DigitalRain::randomGlyph() {
  // The modulo gives an index from 0 to 74. When mirroring is on, bit 15 is set on about half of
  // the draws.
  uint16_t g = uint16_t(random_.next() % glyphCount);
  if (config_.mirror && random_.unit() < 0.5) g |= mirrored;
  return g;
}

DigitalRain::Column DigitalRain::makeColumn(bool initial) {
  Column c;
  // The random draws happen in a fixed order: length, head, speed, glyphs, active. Reordering them
  // changes the rain a seed produces.
  const double u1 = random_.unit();
  // The length is trail × (0.6 + ~0.8u), with a floor of 4. Trail 32 with u = 0.5 gives 32. Trail
  // 6 with u = 0 gives 3.6 → 3 → 4.
  c.length = std::max(int((float(u1) * 0.79999995f + 0.6f) * float(config_.trail)), 4);
  const double u2 = random_.unit();
  const float rows = float(rows_);
  // A first layout scatters heads from −rows to +rows, so the columns start mid-fall. A
  // replacement starts above the top, by up to a quarter of the rows. With 51 rows, an initial u
  // of 0.75 gives a head at 25.5.
  c.head = initial ? 2 * rows * float(u2) - rows : -(rows * 0.25f * float(u2));
  const double u3 = random_.unit();
  // The speed is 6 to 16 rows per second, times fall.
  c.speed = config_.fall * (float(u3) * 10 + 6);
  c.glyphs.resize(size_t(rows_));
  for (uint16_t& g : c.glyphs) g = randomGlyph();
  // Inactive columns still fall and respawn, so each respawn draws their chance to show again.
  c.active = random_.unit() < double(config_.density);
  return c;
}

void DigitalRain::update(double dt) {
  clock_.advance(dt, [this](double d) { tick(d); });
}

void DigitalRain::tick(double d) {
  time_ += d;
  const float step = float(d);
  for (Column& c : columns_) {
    c.head += c.speed * step;
    // A column is replaced once head minus length passes the row count. With 51 rows and length
    // 32, that happens when head exceeds 83.
    if (c.head - float(c.length) > float(rows_)) c = makeColumn(false);
  }
  flickerTimer_ += d;
  // Flicker runs at its own 30 per second. The loop catches up when a tick is longer than 1/30.
  while (flickerTimer_ >= 1.0 / 30) {
    flickerTimer_ -= 1.0 / 30;
    const uint64_t slots = uint64_t(columns_.size()) * uint64_t(rows_);
    // About one slot in 60 changes per flicker, with at least one. For example, 106 × 51 = 5406
    // slots gives 90 swaps, which is 2700 a second.
    const uint64_t n = slots > 59 ? slots / 60 : 1;
    for (uint64_t k = 0; k < n; ++k) {
      // layout leaves at least one column and one row, so neither modulo divides by zero.
      const size_t c = size_t(random_.next() % columns_.size());
      const size_t r = size_t(random_.next() % uint64_t(rows_));
      std::vector<uint16_t>& glyphs = columns_[c].glyphs;
      // A row past the end of a column's glyph list is skipped.
      if (r < glyphs.size()) glyphs[r] = randomGlyph();
    }
  }
}

void DigitalRain::quads(std::vector<engine::SpriteQuad>& glyphs, std::vector<engine::SpriteQuad>& glows) const {
  glyphs.clear();
  glows.clear();
  // The glyph quad is 95% of the cell height. The glow is 2.6 times that and centred on it by o.
  // For example, q ≈ 20.18 gives G ≈ 52.46 and o ≈ 16.14.
  const float q = cellPx_[1] * 0.95f;
  const float G = q * 2.6f, o = (G - q) / 2;
  const float cw = 1.0f / atlasCols, ch = 1.0f / atlasRows;
  // These insets are one texel of the atlas in u and in v. Without ink data, the quad spans texels
  // 1 to 63 of its cell.
  const float insetU = 1.0f / (atlasCols * atlasCell), insetV = 1.0f / (atlasRows * atlasCell);
  const bool glow = config_.glow > 0;
  // The head colour is mostly white. Green gives (0.8875, 1, 0.9175).
  const engine::Float4 headColor{0.85f + 0.15f * tint_[0], 0.85f + 0.15f * tint_[1], 0.85f + 0.15f * tint_[2], 1};
  const engine::Float4 glowColor{tint_[0], tint_[1], tint_[2], config_.glow * 0.45f};
  for (size_t ci = 0; ci < columns_.size(); ++ci) {
    const Column& c = columns_[ci];
    if (!c.active) continue;
    // The visible rows run from length rows above the head down to the head, clipped to the grid.
    // For example, head 10.4 with length 32 shows rows 0 to 10.
    const int headRow = int(std::floor(c.head));
    const int first = std::max(headRow - c.length, 0);
    const int last = std::min(rows_ - 1, headRow);
    if (last < first) continue;
    // The square quad is centred across its cell.
    const float x = float(ci) * cellPx_[0] + (cellPx_[0] - q) / 2;
    for (int r = first; r <= last; ++r) {
      // A missing glyph entry draws index 0.
      const uint16_t g = r < int(c.glyphs.size()) ? c.glyphs[size_t(r)] : 0;
      const int i = g & 0x7FFF;
      const float y = float(r) * cellPx_[1];
      float u0 = float(i % atlasCols) / atlasCols + insetU, u1 = u0 + cw - 2 * insetU;
      float v0 = float(i / atlasCols) / atlasRows + insetV, v1 = v0 + ch - 2 * insetV;
      engine::Float4 rect{x, y, q, q};
      if (size_t(i) < ink_.size() && ink_[size_t(i)] != Ink{}) {
        // The quad spans texels 1 to 63 of the cell; keep the part with ink, mirrored when drawn so.
        const Ink& k = ink_[size_t(i)];
        const float texel = q / float(atlasCell - 2);
        // The quad covers texels 1 to 63, so a texel is q / 62 pixels. When mirrored, the ink is
        // measured from the right instead. For ink from 10 to 50, the offset is 9 texels
        // unmirrored and 13 mirrored, and the width is 40 texels either way.
        const float left = (g & mirrored) ? float(atlasCell - 1 - k.right) : float(k.left - 1);
        rect = {x + left * texel, y + float(k.top - 1) * texel, float(k.right - k.left) * texel,
                float(k.bottom - k.top) * texel};
        const float cu = float(i % atlasCols) / atlasCols, cv = float(i / atlasCols) / atlasRows;
        // insetU equals one texel in u, so the texel numbers of the ink map straight onto UVs.
        u0 = cu + float(k.left) * insetU;
        u1 = cu + float(k.right) * insetU;
        v0 = cv + float(k.top) * insetV;
        v1 = cv + float(k.bottom) * insetV;
      }
      // Swapping u0 and u1 flips the glyph horizontally.
      if (g & mirrored) std::swap(u0, u1);
      engine::Float4 color;
      if (r == headRow) {
        color = headColor;
      } else {
        // Tail brightness is b = (1 − distance/length)^0.85. Halfway down the tail, b ≈ 0.555,
        // alpha ≈ 0.62 and k ≈ 0.78. At the full length, alpha bottoms out at 0.15.
        const float b = std::pow(std::max(1 - float(headRow - r) / float(c.length), 0.0f), 0.85f);
        const float k = 0.5f + 0.5f * b;
        color = {tint_[0] * k, tint_[1] * k, tint_[2] * k, 0.15f + 0.85f * b};
      }
      glyphs.push_back({rect, {u0, v0, u1, v1}, color, {0, 0, 0, 0}});
      // The glow comes only with a head that lies inside the grid. Once the head passes the last
      // row, the tail drains away with no bright glyph and no glow.
      if (r == headRow && glow) glows.push_back({{x - o, y - o, G, G}, engine::SpriteQuad::fullUV, glowColor, {0, 0, 0, 0}});
    }
  }
}

} // namespace noctivar::scenes
