// What one frame of the block-drop scene draws, as sprite quad lists in drawing order, built from the
// game on the CPU.
#pragma once

#include "engine/SpriteQuad.h"
#include "engine/TextAtlas.h"
#include "scenes/block-drop/BlockDropGame.h"

#include <vector>

namespace noctivar::scenes {

struct BlockDropFrame {
  std::vector<engine::SpriteQuad> frame;   // alpha, white: border, well and column lines
  std::vector<engine::SpriteQuad> glows;   // additive, glow texture: the board's first, then the piece's
  std::vector<engine::SpriteQuad> blocks;  // alpha, block texture: board, ghost and piece
  std::vector<engine::SpriteQuad> flash;   // additive, white: rows being cleared
  std::vector<engine::SpriteQuad> text;    // alpha, atlas texture
  std::vector<engine::SpriteQuad> preview; // alpha, block texture: the next piece
  size_t boardGlows = 0;                   // how many of `glows` belong to board cells

  // Rebuilds every list for a drawable of width × height pixels (capacities are kept).
  void build(const BlockDropGame& game, float width, float height, const engine::TextAtlas& atlas);
};

} // namespace noctivar::scenes
