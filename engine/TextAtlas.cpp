/*
 * Splits the characters into user-perceived characters and indexes them through a 128-entry table
 * for single ASCII bytes and a map for everything else. It also measures each advance in cell
 * units and paints the atlas texture. walk() turns text into atlas indices, with -1 for characters
 * the atlas lacks. appendQuads and width use the same walk, so layout and measured width agree.
 */
#include "engine/TextAtlas.h"

#include "engine/TextureFactory.h"
#include "engine/gfx2d/Graphemes.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>

namespace noctivar::engine {

TextAtlas::TextAtlas(gpu::Device* device, std::string_view characters, std::string_view fontName, int cell)
    : chars_(gfx2d::graphemes(characters)), cell_(std::max(cell, 1)) {
  // -1 marks ASCII bytes that have no cell in the atlas.
  asciiIndex_.fill(-1);
  for (size_t i = 0; i < chars_.size(); ++i) {
    // A later duplicate overwrites the earlier entry, so its later position wins.
    index_[chars_[i]] = int(i);
    if (chars_[i].size() == 1 && static_cast<unsigned char>(chars_[i][0]) < 128)
      asciiIndex_[static_cast<unsigned char>(chars_[i][0])] = int(i);
  }
  const gfx2d::Font font{std::string(fontName), cell_ * 0.72};
  advances_.reserve(chars_.size());
  // Advances are fractions of the cell. Example: a glyph 23 px wide at cell 64 stores about 0.36,
  // which appendQuads scales by height.
  for (const std::string& c : chars_) advances_.push_back(float(gfx2d::TextLine(c, font).width() / cell_));
  if (device) texture_ = TextureFactory::texture(device, paint(chars_, fontName, cell_));
}

gfx2d::Bitmap TextAtlas::paint(const std::vector<std::string>& chars, std::string_view fontName, int cell) {
  cell = std::max(cell, 1);
  // Rounds up: 17 characters at 16 columns need 2 rows.
  const int rows = (int(chars.size()) + cols - 1) / cols;
  gfx2d::Bitmap bitmap(std::max(cell * cols, 1), std::max(rows * cell, 1));
  gfx2d::Painter p(bitmap);
  const gfx2d::Font font{std::string(fontName), cell * 0.72};
  for (size_t i = 0; i < chars.size(); ++i) {
    gfx2d::TextLine line(chars[i], font);
    // Character i sits at column i % 16, row i / 16. Example: i = 17 with cell 32 gives the box at
    // (32, 32).
    platform::Rect box{double(int(i) % cols * cell), double(int(i) / cols * cell), double(cell), double(cell)};
    p.drawText(line, platform::centredOrigin(box, line.inkBounds()), {1, 1, 1, 1});
  }
  return bitmap;
}

int TextAtlas::index(std::string_view character) const {
  if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 128)
    return asciiIndex_[static_cast<unsigned char>(character[0])];
  auto it = index_.find(character);
  return it == index_.end() ? -1 : it->second;
}

template <class Visit> void TextAtlas::walk(std::string_view text, Visit&& visit) const {
  // On the ASCII path each byte is looked up alone, except CR LF, which is a single character and
  // so is looked up as a pair through the map.
  if (gfx2d::isAscii(text)) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        visit(index(text.substr(i, 2)));
        ++i;
      } else {
        visit(asciiIndex_[static_cast<unsigned char>(text[i])]);
      }
    }
    return;
  }
  // Any other text takes the full character split and map lookup.
  for (const std::string& c : gfx2d::graphemes(text)) visit(index(c));
}

void TextAtlas::appendQuads(std::vector<SpriteQuad>& out, std::string_view text, float x, float y, float height,
                            Float4 color) const {
  const float rows = float(this->rows());
  walk(text, [&](int i) {
    if (i < 0) {
      // The advance for a missing character is the same 0.6 × height that width() uses.
      x += 0.6f * height;
      return;
    }
    const float a = height * advances_[size_t(i)];
    // u comes from the column and v from the row. The u span 0.0625 is 1/16, one column; the v
    // span is 1/rows.
    const float u = float(i % cols) / float(cols), v = float(i / cols) / rows;
    // The square is centred on the advance. Example: height 20 and advance 0.5 give a = 10, so the
    // quad starts at x − 5 and is 20 wide.
    out.push_back({{x + a / 2 - height / 2, y, height, height}, {u, v, u + 0.0625f, v + 1 / rows}, color, {0, 0, 0, 0}});
    x += a;
  });
}

std::vector<SpriteQuad> TextAtlas::quads(std::string_view text, float x, float y, float height, Float4 color) const {
  std::vector<SpriteQuad> out;
  appendQuads(out, text, x, y, height, color);
  return out;
}

float TextAtlas::width(std::string_view text, float height) const {
  float w = 0;
  // Uses the same per-index rule as appendQuads, so the width equals the total advance of the
  // laid-out quads.
  walk(text, [&](int i) { w += i < 0 ? height * 0.6f : height * advances_[size_t(i)]; });
  return w;
}

} // namespace noctivar::engine
