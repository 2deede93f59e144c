// A glyph atlas painted once: the given characters in one font, each centred by its ink in a square
// cell of a 16-column grid, plus each character's advance; strings become sprite quads.
#pragma once

#include "engine/SpriteQuad.h"
#include "engine/gfx2d/Bitmap.h"
#include "engine/gpu/Gpu.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::engine {

class TextAtlas {
public:
  static constexpr int cols = 16;

  // `characters` are split into user-perceived characters; a character given twice keeps its later
  // position. The font is `fontName` at cell × 0.72 pixels. Without a device (or when the texture
  // cannot be made) the atlas has no texture but still lays out text.
  TextAtlas(gpu::Device* device, std::string_view characters, std::string_view fontName, int cell);

  // One quad per character the atlas holds, a square cell of side `height` centred on the
  // character's advance, starting at (x, y); characters it lacks add no quad and advance
  // 0.6 × height.
  std::vector<SpriteQuad> quads(std::string_view text, float x, float y, float height, Float4 color) const;
  // The same quads appended to `out`.
  void appendQuads(std::vector<SpriteQuad>& out, std::string_view text, float x, float y, float height,
                   Float4 color) const;
  // The advance of the text at `height`.
  float width(std::string_view text, float height) const;

  const gpu::Texture* texture() const { return texture_.get(); }
  const std::vector<std::string>& chars() const { return chars_; }
  // The position of a character, or −1.
  int index(std::string_view character) const;
  int cell() const { return cell_; }
  int rows() const { return (int(chars_.size()) + cols - 1) / cols; }
  const std::vector<float>& advances() const { return advances_; }

  // The atlas picture: rows × cell high (at least 1), 16 × cell wide.
  static gfx2d::Bitmap paint(const std::vector<std::string>& chars, std::string_view fontName, int cell);

private:
  template <class Visit> void walk(std::string_view text, Visit&& visit) const;

  std::unique_ptr<gpu::Texture> texture_;
  std::vector<std::string> chars_;
  std::map<std::string, int, std::less<>> index_;
  std::array<int, 128> asciiIndex_;
  int cell_;
  std::vector<float> advances_;
};

} // namespace noctivar::engine
