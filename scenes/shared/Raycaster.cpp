/*
 * Paints a software-raycast view into a pixel canvas in three passes: floor and ceiling row by
 * row, walls column by column by stepping through grid cells, and sprites farthest first. The wall
 * pass stores each column's perpendicular distance in depth. The sprite pass reads that so it
 * draws only where a sprite is nearer than the wall. Each colour is scaled and then mixed toward
 * fogColor, with the per-row or per-column constants worked out once in Shade. Only view rows that
 * land on the canvas, starting at canvas row top, are written.
 */
#include "scenes/shared/Raycaster.h"

#include "scenes/shared/RayMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace noctivar::scenes {

namespace {

// Ceiling brightness, against 1 for the floor.
constexpr float kCeilingShade = 0.78f;
// Brightness of walls hit on a face crossed in y, against 1 for x faces, so that corners show an
// edge.
constexpr float kHorizontalLineShade = 0.78f;

// Truncates to 0...255: 254.9 becomes 254, and negatives or NaN become 0.
inline uint32_t channel(float v) {
  if (!(v > 0)) return 0; // also NaN
  if (v >= 255) return 255;
  return static_cast<uint32_t>(v);
}

// engine::mixed(engine::scaled(c, k), fogColor, fog) with everything that is constant along a row
// or a column worked out once; gives the same bits.
struct Shade {
  float k, keep, fr, fg, fb;
  // The fog's share is premultiplied per channel: fog 0.25 with a fog red of 200 gives fr 50 and
  // keep 0.75.
  Shade(uint32_t fogColor, float fog, float shade)
      : k(shade), keep(1 - fog), fr(float((fogColor >> 16) & 0xFF) * fog), fg(float((fogColor >> 8) & 0xFF) * fog),
        fb(float(fogColor & 0xFF) * fog) {}
  uint32_t operator()(uint32_t c) const {
    uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    if (k != 1.0f) { // scaling by exactly 1 keeps every channel
      r = channel(float(r) * k);
      g = channel(float(g) * k);
      b = channel(float(b) * k);
    }
    // The alpha is forced opaque. Continuing the example, red 100 with k 1 gives 50 + 100 × 0.75 =
    // 125.
    return 0xFF000000u | channel(fr + float(r) * keep) << 16 | channel(fg + float(g) * keep) << 8 |
           channel(fb + float(b) * keep);
  }
};

// Shade with a memory of the last texel: magnified textures repeat a texel over neighbouring
// pixels, and those are shaded once.
struct MemoShade {
  const Shade& shade;
  uint32_t in, out;
  // out starts as shade(0), so the remembered pair matches from the first call, including for
  // texel 0.
  explicit MemoShade(const Shade& s) : shade(s), in(0), out(s(0)) {}
  uint32_t operator()(uint32_t c) {
    if (c != in) {
      in = c;
      out = shade(c);
    }
    return out;
  }
};

// Non-empty and holding all size × size texels; a texture that fails this is skipped or replaced
// by a flat colour.
bool usable(const RayTexture& t) {
  return t.size >= 1 && t.pixels.size() >= size_t(t.size) * size_t(t.size);
}

// The texel of a floor or ceiling at the fraction (fx, fy) of a cell.
inline uint32_t cellTexel(const RayTexture& t, float fx, float fy) {
  // fx and fy lie in [0, 1), so tx and ty in [0, 64); anything else (NaN) becomes 0.
  auto texelIndex = [](float f) -> uint32_t {
    // The fraction is placed on a 64-step grid first. With fx 0.5, tx is 32, so a 16-texel texture
    // gives u = 32 × 16 / 64 = 8.
    const float t = f * 64;
    return t > 0 ? (t < 64 ? static_cast<uint32_t>(t) : 63) : 0; // NaN fails both tests
  };
  const uint32_t tx = texelIndex(fx), ty = texelIndex(fy);
  const uint32_t size = uint32_t(t.size), mask = size - 1;
  // The mask keeps u and v within a power-of-two side.
  const uint32_t u = (tx * size / 64) & mask, v = (ty * size / 64) & mask;
  return t.pixels[size_t(v) * size + u];
}

} // namespace

float Raycaster::fog(float d) const {
  // d = 0 gives no fog, d = fogDistance gives 0.5, and the fog approaches 1 with distance.
  const float f = d / fogDistance;
  return 1 - 1 / (f * f + 1);
}

uint32_t Raycaster::shaded(uint32_t c, float d, float shade) const {
  return engine::mixed(engine::scaled(c, shade), fogColor, fog(d));
}

void Raycaster::render(const RayMap& map, const RayCamera& camera, engine::PixelCanvas& canvas, int top,
                       std::optional<int> height, std::span<const RaySprite> sprites) {
  const int w = canvas.width();
  const int h = height ? *height : canvas.height();
  // Resized only when the width changes. The wall pass writes every column before the sprite pass
  // reads any.
  if (depth.size() != size_t(w)) depth.assign(size_t(w), 0.0f);
  uint32_t* pixels = canvas.data();
  // The view rows that land on the canvas: [rowLo, rowHi).
  const int rowLo = int(std::clamp<int64_t>(-int64_t(top), 0, std::max(h, 0)));
  // With top −100, h 600 and a canvas 480 high, rowLo is 100 and rowHi is 580, so view rows
  // 100...579 fill canvas rows 0...479.
  const int rowHi = int(std::clamp<int64_t>(int64_t(canvas.height()) - top, rowLo, std::max(h, 0)));
  auto row = [&](int y) { return pixels + (int64_t(top) + y) * w; };
  // When false, each ray stops at its first step as wall texture 1, and floors use texture 0.
  const bool mapUsable = map.width >= 0 && map.height >= 0 &&
                         map.cells.size() >= size_t(map.width) * size_t(map.height) &&
                         map.floor.size() >= size_t(map.width) * size_t(map.height);

  // Camera basis.
  const float hf = float(h), wf = float(w);
  const Float2 pos = camera.position;
  const Float2 dir{std::cos(camera.angle), std::sin(camera.angle)};
  const float t = std::tan(camera.fov / 2);
  // The plane is perpendicular to dir with length tan(fov / 2), so dir − plane and dir + plane are
  // the left and right edges of the view.
  const Float2 plane{-std::sin(camera.angle) * t, std::cos(camera.angle) * t};
  // bob 0.1 with h 600 puts the horizon at 300 + 60 = 360.
  const float horizon = hf / 2 + camera.bob * hf;

  // Floor and ceiling, row by row.
  const RayTexture* ceiling = ceilingTexture && usable(*ceilingTexture) ? &*ceilingTexture : nullptr;
  const Float2 left = dir - plane, right = dir + plane;
  const int floorCount = int(floorTextures.size());
  for (int y = rowLo; y < rowHi; ++y) {
    const float p = float(y) + 0.5f;
    const float d = std::fabs(p - horizon);
    // Rows within half a pixel of the horizon would be infinitely far away, so they are left
    // unwritten.
    if (!(d > 0.5f)) continue;
    // The distance where this row meets the floor or ceiling: 150 rows from the horizon with h 600
    // gives 2.
    const float rowDistance = (hf / 2) / d;
    float wx = pos.x + left.x * rowDistance, wy = pos.y + left.y * rowDistance;
    // The world step per pixel: the row's span from left to right divided by the width.
    const float sx = (right.x - left.x) * rowDistance / wf, sy = (right.y - left.y) * rowDistance / wf;
    uint32_t* out = row(y);
    if (p > horizon) {
      const Shade rowShade(fogColor, fog(rowDistance), 1.0f);
      if (floorCount == 0) {
        std::fill(out, out + w, rowShade(0xFF303030));
        continue;
      }
      MemoShade shade(rowShade);
      int lastX = 0, lastY = 0;
      const RayTexture* tex = nullptr; // the floor texture of cell (lastX, lastY); none: flat
      bool first = true;
      for (int x = 0; x < w; ++x, wx += sx, wy += sy) {
        const float flx = std::floor(wx), fly = std::floor(wy);
        const int cx = saturatingInt(flx), cy = saturatingInt(fly);
        if (first || cx != lastX || cy != lastY) { // the texture changes only between cells
          first = false;
          lastX = cx;
          lastY = cy;
          int index = 0;
          if (mapUsable && map.inside(cx, cy))
            index = std::clamp(map.floor[size_t(cy) * size_t(map.width) + size_t(cx)], 0, floorCount - 1);
          tex = usable(floorTextures[size_t(index)]) ? &floorTextures[size_t(index)] : nullptr;
        }
        out[x] = shade(tex ? cellTexel(*tex, wx - flx, wy - fly) : 0xFF303030);
      }
    } else {
      const Shade rowShade(fogColor, fog(rowDistance), kCeilingShade);
      if (!ceiling) {
        std::fill(out, out + w, rowShade(0xFF202020));
        continue;
      }
      MemoShade shade(rowShade);
      for (int x = 0; x < w; ++x, wx += sx, wy += sy) {
        const float flx = std::floor(wx), fly = std::floor(wy);
        out[x] = shade(cellTexel(*ceiling, wx - flx, wy - fly));
      }
    }
  }

  // Walls, column by column, by grid stepping.
  const int wallCount = int(wallTextures.size());
  for (int x = 0; x < w; ++x) {
    // Runs from −1 to +1 across the width at pixel centres: with w 4, x 0 gives −0.75.
    const float cameraX = 2 * (float(x) + 0.5f) / wf - 1;
    const float rx = dir.x + plane.x * cameraX, ry = dir.y + plane.y * cameraX;
    // The ray length needed to cross one x cell. With rx 0 it never crosses, and the max keeps
    // sideX from ever being chosen.
    const float deltaX = rx == 0 ? std::numeric_limits<float>::max() : std::fabs(1 / rx);
    const float deltaY = ry == 0 ? std::numeric_limits<float>::max() : std::fabs(1 / ry);
    // A ray from outside the map ends after one step, so a camera position that saturated int
    // needs room for that step.
    constexpr int lowest = std::numeric_limits<int>::min() + 1, highest = std::numeric_limits<int>::max() - 1;
    // The clamp leaves room for one step on either side without overflowing int.
    int mapX = std::clamp(floorInt(pos.x), lowest, highest), mapY = std::clamp(floorInt(pos.y), lowest, highest);
    int stepX, stepY;
    float sideX, sideY;
    if (rx < 0) {
      stepX = -1;
      sideX = (pos.x - float(mapX)) * deltaX;
    } else {
      stepX = 1;
      // With pos.x 2.3 and rx > 0, this is 0.7 × deltaX to the first x boundary.
      sideX = (float(mapX) + 1 - pos.x) * deltaX;
    }
    if (ry < 0) {
      stepY = -1;
      sideY = (pos.y - float(mapY)) * deltaY;
    } else {
      stepY = 1;
      sideY = (float(mapY) + 1 - pos.y) * deltaY;
    }
    int value = 0;
    bool vertical = false;
    // At most 64 cells. A ray that meets neither a wall nor the map edge in that many steps draws
    // no wall, though depth still holds its last distance.
    for (int i = 0; i < 64; ++i) {
      // Crosses whichever boundary comes first. vertical records that an x face was hit.
      if (sideX < sideY) {
        mapX += stepX;
        sideX += deltaX;
        vertical = true;
      } else {
        mapY += stepY;
        sideY += deltaY;
        vertical = false;
      }
      // Leaving the map counts as a wall of texture 1.
      if (!mapUsable || !map.inside(mapX, mapY)) {
        value = 1;
        break;
      }
      value = map.cell(mapX, mapY);
      if (value > 0) break;
    }
    // Stepping back one delta gives the length to the hit face along dir + plane × cameraX. Since
    // that vector advances one unit along dir, this is the distance along dir, which avoids
    // fisheye.
    const float perpendicular = vertical ? sideX - deltaX : sideY - deltaY;
    const float dist = perpendicular > 0.001f ? perpendicular : 0.001f; // also NaN
    depth[size_t(x)] = dist;
    if (value <= 0 || wallCount == 0) continue;
    // Values above the texture count reuse the last texture.
    const RayTexture& tex = wallTextures[size_t(std::min(value, wallCount) - 1)];
    if (!usable(tex)) continue;
    const int size = tex.size;
    // Where along the face the ray hit; its fraction picks the texture column.
    const float hit = vertical ? pos.y + ry * dist : pos.x + rx * dist;
    int texX = saturatingInt((hit - std::floor(hit)) * float(size));
    // Mirrors the column on the faces seen from the other side, so that textures are not flipped.
    if ((vertical && rx > 0) || (!vertical && ry < 0)) texX = size - 1 - texX;
    texX &= size - 1;
    // dist 2 with h 600 gives a column 300 rows high, centred on the horizon.
    const float lineHeight = hf / dist;
    const float start = horizon - lineHeight / 2;
    const int64_t y0 = std::max(saturatingInt(start), 0);
    // The + 1 includes the partly covered last row, then the column is clipped to the view.
    const int64_t y1 = std::min(int64_t(saturatingInt(start + lineHeight)) + 1, int64_t(h));
    if (y0 >= y1) continue;
    const float texStep = float(size) / lineHeight;
    // Each row's texel from its own offset to the horizon rather than a running sum: a row exactly at
    // the horizon then reads the middle row on every column, where rounding once flipped it between
    // two texel rows (a comb along a mortar line).
    const float middle = float(size) / 2;
    // Starts at the later of the wall's top and the first row on the canvas.
    int64_t y = std::max<int64_t>(y0, rowLo);
    const Shade columnShade(fogColor, fog(dist), vertical ? 1.0f : kHorizontalLineShade);
    MemoShade shade(columnShade);
    const uint32_t* column = tex.pixels.data() + texX;
    uint32_t* out = pixels + (int64_t(top) + y) * w + x;
    for (const int64_t end = std::min<int64_t>(y1, rowHi); y < end; ++y, out += w) {
      const int texY = saturatingInt(middle + (float(y) - horizon) * texStep) & (size - 1);
      *out = shade(column[size_t(texY) * size_t(size)]);
    }
  }

  // Sprites, farthest first; equal distances keep their given order.
  order_.clear();
  // order_ keeps its storage between frames, so sorting allocates only when the sprite count
  // grows.
  for (uint32_t i = 0; i < sprites.size(); ++i) order_.push_back(i);
  auto distance2 = [&](uint32_t i) {
    const Float2 r = sprites[i].position - pos;
    return r.x * r.x + r.y * r.y;
  };
  for (size_t i = 1; i < order_.size(); ++i) { // insertion sort: stable and allocation-free
    const uint32_t v = order_[i];
    const float dv = distance2(v);
    size_t j = i;
    // The strict < moves only nearer entries past v, which keeps the sort stable and puts the
    // farthest sprites first.
    while (j > 0 && distance2(order_[j - 1]) < dv) {
      order_[j] = order_[j - 1];
      --j;
    }
    order_[j] = v;
  }
  // The inverse determinant of the basis (plane, dir), used to bring each sprite's offset into
  // camera space.
  const float invDet = 1 / (dir.y * plane.x - dir.x * plane.y);
  for (uint32_t index : order_) {
    const RaySprite& sprite = sprites[index];
    if (!sprite.texture || !usable(*sprite.texture)) continue;
    const RayTexture& tex = *sprite.texture;
    const Float2 rel = sprite.position - pos;
    const float spriteDepth = invDet * (plane.x * rel.y - plane.y * rel.x);
    // Skips sprites that are behind the camera, nearer than 0.15 or NaN.
    if (!(spriteDepth > 0.15f)) continue;
    const float across = invDet * (dir.y * rel.x - dir.x * rel.y);
    // across equal to spriteDepth puts the centre at the right edge, wf.
    const float screenX = (wf / 2) * (1 + across / spriteDepth);
    const float size = (hf / spriteDepth) * sprite.scale;
    if (!(size > 1)) continue;
    const float left = screenX - size / 2, right = screenX + size / 2;
    // The floor line at that depth, raised by lift wall heights. With h 600 and depth 2 the floor
    // line is 150 below the horizon, and lift 0.5 raises it back to the horizon.
    const float bottom = horizon + (hf / spriteDepth) / 2 - sprite.lift * hf / spriteDepth;
    const float topEdge = bottom - size;
    const int64_t x0 = saturatingInt(left), x1 = saturatingInt(right);
    const int64_t y0 = saturatingInt(topEdge), y1 = saturatingInt(bottom);
    // Sprites lying wholly outside the view are skipped.
    if (!(x1 >= 1 && x0 < w && y1 >= 1 && y0 < h)) continue;
    const Shade spriteShade(fogColor, fog(spriteDepth), 1.0f);
    MemoShade shade(spriteShade);
    const bool tinted = sprite.tint != 1;
    const int64_t texSize = tex.size, mask = texSize - 1;
    // A span of at least 1 keeps the texel scaling from dividing by zero.
    const int64_t spanX = std::max<int64_t>(1, x1 - x0), spanY = std::max<int64_t>(1, y1 - y0);
    const int64_t rFrom = std::max<int64_t>(std::max<int64_t>(y0, 0), rowLo);
    const int64_t rTo = std::min<int64_t>(std::min<int64_t>(y1, h), rowHi);
    for (int64_t c = std::max<int64_t>(x0, 0); c < std::min<int64_t>(x1, w); ++c) {
      // A column is drawn only where the sprite is nearer than that column's wall.
      if (!(depth[size_t(c)] > spriteDepth)) continue;
      const int64_t texX = ((c - x0) * texSize / spanX) & mask;
      for (int64_t r = rFrom; r < rTo; ++r) {
        const int64_t texY = ((r - y0) * texSize / spanY) & mask;
        uint32_t texel = tex.pixels[size_t(texY * texSize + texX)];
        // Texels with alpha 0 are skipped; any other alpha is drawn opaque.
        if ((texel >> 24) == 0) continue;
        // The tint is applied before the fog, so the fog colour itself is not tinted.
        if (tinted) texel = engine::scaled(texel, sprite.tint);
        pixels[(int64_t(top) + r) * w + c] = shade(texel);
      }
    }
  }
}

} // namespace noctivar::scenes
