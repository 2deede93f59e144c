// Columns of falling glyphs, each led by a bright head with a fading tail, flickering at random. The
// pure model of the "digital-rain" scene: layout, columns, flicker, and the quads of a frame.
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"
#include "engine/SpriteQuad.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace noctivar::scenes {

class DigitalRain {
public:
  // The glyph set: 55 half-width katakana (U+FF66–U+FF6F, U+FF71–U+FF9D), the digits, then
  // "Z:.=*+-<>" and the broken bar.
  static constexpr const char* glyphSet =
      "\uFF66\uFF67\uFF68\uFF69\uFF6A\uFF6B\uFF6C\uFF6D\uFF6E\uFF6F"
      "\uFF71\uFF72\uFF73\uFF74\uFF75\uFF76\uFF77\uFF78\uFF79\uFF7A\uFF7B\uFF7C\uFF7D\uFF7E\uFF7F"
      "\uFF80\uFF81\uFF82\uFF83\uFF84\uFF85\uFF86\uFF87\uFF88\uFF89\uFF8A\uFF8B\uFF8C\uFF8D\uFF8E\uFF8F"
      "\uFF90\uFF91\uFF92\uFF93\uFF94\uFF95\uFF96\uFF97\uFF98\uFF99\uFF9A\uFF9B\uFF9C\uFF9D"
      "0123456789Z:.=*+-<>\u00A6";
  static constexpr int glyphCount = 75;
  // The atlas: 12 cells of 64 × 64 a row, 7 rows.
  static constexpr int atlasCols = 12;
  static constexpr int atlasRows = 7;
  static constexpr int atlasCell = 64;
  static constexpr uint16_t mirrored = 0x8000;

  struct Column {
    float head = 0;  // row of the leading glyph, from 0 at the top
    float speed = 0; // rows per second
    int length = 0;  // glyphs in the tail
    std::vector<uint16_t> glyphs; // per row: low 15 bits the glyph, bit 15 mirrored
    bool active = false;
  };

  // The texels of a glyph's cell that hold its ink, in 0 to 64 from the cell's top left (right and
  // bottom exclusive). Quads cover only that part of the cell: the same picture with less to fill.
  struct Ink {
    int left = 1, top = 1, right = atlasCell - 1, bottom = atlasCell - 1;
    friend bool operator==(const Ink&, const Ink&) = default;
  };

  struct Config {
    float pointSize = 18;
    float fall = 1;
    float density = 0.9f;
    int trail = 32;
    std::string color = "green";
    float glow = 0.5f;
    bool mirror = true;
    // From the scene's settings: "size", "fall", "density", "trail", "color", "glow", "mirror".
    static Config from(const engine::SceneSettings& settings);
  };

  // The code points of glyphSet, in order.
  static const std::array<char32_t, glyphCount>& codePoints();
  // The tint of a "color" id; unknown ids are green.
  static std::array<float, 3> tint(const std::string& color);

  DigitalRain(const Config& config, uint64_t seed);

  // Lays out columns and rows for a size in points at a backing scale; new columns when either
  // count changed. A scale that is zero or not finite counts as 1.
  void layout(float width, float height, float scale);
  void update(double dt);
  // The ink of each glyph in the atlas; without it (or with an entry per glyph missing) quads cover
  // whole cells less the one-texel inset.
  void setInk(std::vector<Ink> ink) { ink_ = std::move(ink); }

  // The glyph quads and the head glows of a frame, into the two lists (cleared, capacity kept).
  void quads(std::vector<engine::SpriteQuad>& glyphs, std::vector<engine::SpriteQuad>& glows) const;

  const Config& config() const { return config_; }
  const std::vector<Column>& columns() const { return columns_; }
  std::vector<Column>& columns() { return columns_; }
  int rows() const { return rows_; }
  float cellWidth() const { return cellPx_[0]; }
  float cellHeight() const { return cellPx_[1]; }
  float viewportWidth() const { return viewport_[0]; }
  float viewportHeight() const { return viewport_[1]; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }

private:
  Column makeColumn(bool initial);
  uint16_t randomGlyph();
  void tick(double d);

  Config config_;
  std::array<float, 3> tint_;
  std::vector<Column> columns_;
  int rows_ = 0;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 60};
  double time_ = 0;
  double flickerTimer_ = 0;
  float cellPx_[2] = {18, 21};
  float viewport_[2] = {1920, 1080};
  std::vector<Ink> ink_;
};

} // namespace noctivar::scenes
