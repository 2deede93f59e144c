#include "scenes/block-drop/BlockDropFrame.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace noctivar::scenes {

using engine::Float4;
using engine::SpriteQuad;

void BlockDropFrame::build(const BlockDropGame& game, float W, float H, const engine::TextAtlas& atlas) {
  frame.clear();
  glows.clear();
  blocks.clear();
  flash.clear();
  text.clear();
  preview.clear();
  boardGlows = 0;

  const int width = game.width();
  // The well is centred and the sidebar stands right of it: 1.5 cells of gap, then the widest of
  // "LINES", a count of up to five digits and the preview (4 cells of 0.8), then half a cell to the
  // edge. A screen too narrow for that (an upright one) gets smaller cells rather than losing the
  // sidebar off its right edge; the same room on the left keeps the well in the middle.
  const float sidebar =
      1.5f + std::max({atlas.width("LINES", 0.9f), atlas.width("00000", 1.2f), 3.2f}) + 0.5f;
  const float cell = std::min(std::floor(H * 0.86f / 20), std::floor(W / (float(width) + 2 * sidebar)));
  const float bw = float(width) * cell, bh = 20 * cell;
  const float ox = (W - bw) / 2, oy = (H - bh) / 2;
  const float glow = game.config().glow;
  const auto& colors = game.config().colors;
  const Float4 white{1, 1, 1, 1};
  const Float4 full = SpriteQuad::fullUV;

  // The 6-pixel frame as four strips around the well (the well covers the rest of the frame quad).
  const Float4 rim{0.22f, 0.24f, 0.32f, 1};
  frame.push_back({{ox - 6, oy - 6, bw + 12, 6}, full, rim, {}});
  frame.push_back({{ox - 6, oy + bh, bw + 12, 6}, full, rim, {}});
  frame.push_back({{ox - 6, oy, 6, bh}, full, rim, {}});
  frame.push_back({{ox + bw, oy, 6, bh}, full, rim, {}});
  frame.push_back({{ox, oy, bw, bh}, full, {0.03f, 0.035f, 0.06f, 1}, {}});
  for (int c = 1; c < width; ++c) frame.push_back({{ox + float(c) * cell, oy, 1, bh}, full, {1, 1, 1, 0.035f}, {}});

  auto block = [&](int x, int y, const BlockDropGame::RGB& rgb, float alpha, bool withGlow) {
    const float left = ox + float(x) * cell, top = oy + float(y) * cell;
    blocks.push_back({{left, top, cell, cell}, full, {rgb[0], rgb[1], rgb[2], alpha}, {}});
    if (withGlow && glow > 0) {
      const float side = 2.4f * cell;
      glows.push_back({{left + cell / 2 - side / 2, top + cell / 2 - side / 2, side, side},
                       full,
                       {rgb[0], rgb[1], rgb[2], glow * 0.12f * alpha},
                       {}});
    }
  };

  const bool fading = game.fade() > 0;
  const float boardAlpha = fading ? std::max(0.0f, 1 - game.fade() / BlockDropGame::fadeTime) : 1.0f;
  for (int y = 0; y < BlockDropGame::height; ++y)
    for (int x = 0; x < width; ++x)
      if (int v = game.at(x, y); v != 0) block(x, y, colors[size_t((v - 1) % 7)], boardAlpha, true);
  boardGlows = glows.size();

  if (game.clearing().empty() && !fading) {
    const int kind = game.kind(), rotation = game.rotation();
    const BlockDropGame::Cell pos = game.pos();
    const auto& rgb = colors[size_t(kind % 7)];
    const auto piece = BlockDropGame::cells(kind, rotation);
    if (game.config().ghost) {
      int landing = pos.y;
      while (game.fits(kind, rotation, pos.x, landing + 1, game.board())) ++landing;
      if (landing > pos.y)
        for (auto c : piece)
          if (landing + c.y >= 0) block(pos.x + c.x, landing + c.y, rgb, 0.18f, false);
    }
    for (auto c : piece)
      if (pos.y + c.y >= 0) block(pos.x + c.x, pos.y + c.y, rgb, 1, true);
  }

  for (int row : game.clearing())
    flash.push_back({{ox, oy + float(row) * cell, bw, cell}, full,
                     {1, 1, 1, game.clearTimer() / BlockDropGame::clearTime * 0.85f}, {}});

  const float textX = ox + bw + 1.5f * cell;
  const Float4 label{0.7f, 0.74f, 0.85f, 1};
  atlas.appendQuads(text, "NEXT", textX, oy, 0.9f * cell, label);
  atlas.appendQuads(text, "LINES", textX, oy + 6 * cell, 0.9f * cell, label);
  atlas.appendQuads(text, std::to_string(game.lines()), textX, oy + 7.1f * cell, 1.2f * cell, white);

  const float s = 0.8f * cell;
  const auto& next = colors[size_t(game.nextKind() % 7)];
  for (auto c : BlockDropGame::cells(game.nextKind(), 0))
    preview.push_back({{textX + s * float(c.x), oy + 1.4f * cell + s * float(c.y), s, s}, full,
                       {next[0], next[1], next[2], 1}, {}});
}

} // namespace noctivar::scenes
