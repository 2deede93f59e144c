// The 3 × 5 bitmap font of the pixel canvases: digits, capitals and a few signs.
#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace noctivar::engine {

class PixelFont {
public:
  // Five rows of three cells, top to bottom: '#' lit, '.' dark.
  using Glyph = std::array<std::string_view, 5>;

  // Every glyph, in table order (43 of them).
  static const std::vector<std::pair<char, Glyph>>& glyphs();
  // The glyph of one character (a grapheme's UTF-8 bytes); null when the font has none.
  static const Glyph* glyph(std::string_view character);
  static const Glyph* glyph(char c);
};

} // namespace noctivar::engine
