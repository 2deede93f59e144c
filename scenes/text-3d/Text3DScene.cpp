/*
 * Draws user text as solid rotating type. At construction, the text is cut to maxGraphemes,
 * rendered white into a bitmap and turned into a shape texture. That texture keeps the text's
 * alpha and stores, in two channels, an edge normal taken from a blurred signed distance field.
 * The ink's bounding box and per-band ink rectangles are also measured. Each frame, uniforms
 * combines the chosen motion's rotation with size and aspect scaling, and drawSlices draws a stack
 * of instanced quads through the depth. With a shading pass, the ink rectangles' extruded corners
 * first mark the screen tiles to shade. Without one, a plain pass is made on first use.
 */
#include "scenes/text-3d/Text3DScene.h"

#include "engine/MetalSupport.h"
#include "engine/SceneRandom.h"
#include "engine/TextureFactory.h"
#include "engine/gfx2d/Graphemes.h"
#include "engine/gfx2d/Painter.h"
#include "engine/gfx2d/TextLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace noctivar::scenes {

using engine::Float3;
using engine::Float4;
using engine::Float4x4;
using engine::SettingSpec;
using engine::SettingValue;

namespace {

constexpr double twoPi = 6.283185307179586;
constexpr const char* fontName = "HelveticaNeue-CondensedBlack";
// Textures of a device without one to ask: the size every GL 4.5 device supports.
constexpr int fallbackMaxTextureSize = 16384;

// An angle of many turns, wrapped in double before it becomes float.
float wrapped(double angle) { return static_cast<float>(std::fmod(angle, twoPi)); }

// Marks texels that have no distance yet; only finite values become parabola vertices.
constexpr double unreached = std::numeric_limits<double>::infinity();

// Squared distances along one line of n values to the nearest point whose f is finite, plus that
// f: the lower envelope of parabolas (Felzenszwalb and Huttenlocher). Points of infinite f only
// receive distances.
void squaredDistances1d(std::vector<double>& f, int n, std::vector<int>& v, std::vector<double>& z) {
  // v holds the vertices of the parabolas in the lower envelope and z the boundaries between them;
  // k is the last index in use, and −1 means none.
  int k = -1;
  for (int q = 0; q < n; ++q) {
    if (f[q] == unreached) continue;
    double s = -unreached;
    while (k >= 0) {
      const int p = v[k];
      // Where q's parabola crosses that of the envelope's last vertex. Vertices whose crossing
      // lies left of their own boundary are hidden and are popped.
      s = ((f[q] + double(q) * q) - (f[p] + double(p) * p)) / (2.0 * (q - p));
      if (s > z[k]) break;
      --k;
    }
    ++k;
    v[k] = q;
    // The first parabola reaches to −∞.
    z[k] = k == 0 ? -unreached : s;
  }
  if (k < 0) return; // nothing to measure from: all stay unreached
  std::vector<double> d(n);
  int j = 0;
  for (int q = 0; q < n; ++q) {
    while (j < k && z[j + 1] < q) ++j;
    // Example, n = 5 with one finite f of 0 at 2: the results are 4, 1, 0, 1, 4.
    d[q] = double(q - v[j]) * (q - v[j]) + f[v[j]];
  }
  // The result replaces the input line in place.
  std::copy(d.begin(), d.end(), f.begin());
}

// Squared distance from each texel centre to the nearest texel centre where `from` holds.
std::vector<double> squaredDistances(const std::vector<bool>& from, int w, int h) {
  std::vector<double> out(size_t(w) * h);
  // If no texel holds, every distance stays infinite.
  for (size_t i = 0; i < out.size(); ++i) out[i] = from[i] ? 0.0 : unreached;
  // Columns first, then rows: the two 1-D passes give the exact squared Euclidean distance. The
  // scratch buffers are sized for the longer side and reused.
  const int n = std::max(w, h);
  std::vector<double> line(n), z(n + 1);
  std::vector<int> v(n);
  for (int x = 0; x < w; ++x) {
    for (int y = 0; y < h; ++y) line[y] = out[size_t(y) * w + x];
    squaredDistances1d(line, h, v, z);
    for (int y = 0; y < h; ++y) out[size_t(y) * w + x] = line[y];
  }
  for (int y = 0; y < h; ++y) {
    std::copy_n(out.begin() + ptrdiff_t(y) * w, w, line.begin());
    squaredDistances1d(line, w, v, z);
    std::copy_n(line.begin(), w, out.begin() + ptrdiff_t(y) * w);
  }
  return out;
}

// One pass of a 1 4 6 4 1 blur along x and along y, edges clamped.
std::vector<float> blurred(const std::vector<float>& in, int w, int h) {
  // The weights sum to 1, so flat areas keep their values.
  static constexpr float weights[5] = {1 / 16.0f, 4 / 16.0f, 6 / 16.0f, 4 / 16.0f, 1 / 16.0f};
  std::vector<float> across(in.size()), out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      // Clamping repeats the border texel beyond the edge.
      for (int i = -2; i <= 2; ++i) sum += weights[i + 2] * in[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
      across[size_t(y) * w + x] = sum;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      for (int i = -2; i <= 2; ++i) sum += weights[i + 2] * across[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
      out[size_t(y) * w + x] = sum;
    }
  return out;
}

// Maps 0...1 to 0...255, rounding: 0.5 gives 128.
uint32_t unitByte(float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

} // namespace

const engine::SceneDescriptor& Text3DScene::descriptor() {
  static const engine::SceneDescriptor d{
      "text-3d",
      "3D Text",
      "NOCTIVAR",
      "1.0",
      "Your own words in solid 3D type, spinning and tumbling across the screen.",
      {
          engine::playbackSpeedSpec(),
          {"text", "Text", SettingSpec::Kind::text(maxGraphemes), SettingValue::text("NOCTIVAR"), std::nullopt},
          {"motion", "Motion",
           SettingSpec::Kind::choice({{"spin", "Spin"}, {"seesaw", "See-saw"}, {"wobble", "Wobble"}, {"tumble", "Tumble"}}),
           SettingValue::choice("seesaw"), std::nullopt},
          {"surface", "Surface",
           SettingSpec::Kind::choice(
               {{"chrome", "Chrome"}, {"gold", "Gold"}, {"rainbow", "Rainbow"}, {"solid", "Solid colour"}}),
           SettingValue::choice("chrome"), std::nullopt},
          {"color", "Colour", SettingSpec::Kind::color(), SettingValue::color({61.0 / 255, 123.0 / 255, 1, 1}),
           std::nullopt},
          {"depth", "Depth", SettingSpec::Kind::slider(0.05, 0.6, 0.01), SettingValue::number(0.3), std::nullopt},
          {"size", "Size", SettingSpec::Kind::slider(0.3, 1, 0.05), SettingValue::number(0.9), std::nullopt},
      },
      1.4,
  };
  return d;
}

Text3DScene::TextImage Text3DScene::renderText(std::string_view text, int maxTextureSize) {
  // Counted and cut by user-perceived characters, never inside one.
  std::string cut;
  // Counted by graphemes, so the cut never splits one.
  const std::vector<std::string> characters = gfx2d::graphemes(text);
  for (size_t i = 0; i < characters.size() && i < static_cast<size_t>(maxGraphemes); ++i) cut += characters[i];

  const gfx2d::TextLine full(cut, gfx2d::Font{fontName, fontSize});
  // A width that is not finite or is negative counts as 0, so empty text still gets a
  // 60-texel-wide image.
  const double lineWidth = std::isfinite(full.width()) ? std::max(full.width(), 0.0) : 0.0;
  const int width = static_cast<int>(lineWidth + 60);
  TextImage image;
  // The aspect comes from the unscaled width, so shrinking the bitmap later leaves it unchanged.
  image.textAspect = static_cast<float>(width) / static_cast<float>(textHeight);
  image.fontSize = fontSize;

  // Too wide for a texture: the same picture at a smaller size, so the quad keeps its shape.
  const int limit = std::max(maxTextureSize, 1);
  double scale = 1;
  // Example with a limit of 16384: a 20000-wide line gets scale 0.8192, a bitmap 16384 wide, and a
  // height of textHeight × 0.8192, rounded.
  if (width > limit) scale = static_cast<double>(limit) / width;
  const int bitmapWidth = std::clamp(static_cast<int>(std::floor(width * scale)), 1, limit);
  const int bitmapHeight = std::clamp(static_cast<int>(std::lround(textHeight * scale)), 1, limit);
  image.fontSize = fontSize * scale;
  image.bitmap = gfx2d::Bitmap(bitmapWidth, bitmapHeight);

  // Unscaled text reuses the line already laid out; scaled text is laid out again at the smaller
  // font size.
  const gfx2d::TextLine line = scale == 1 ? full : gfx2d::TextLine(cut, gfx2d::Font{fontName, image.fontSize});
  // Text without ink has an empty box at its origin: it is then placed at the centre, drawing nothing.
  const platform::Point origin = platform::centredOrigin({0, 0, double(bitmapWidth), double(bitmapHeight)}, line.inkBounds());
  {
    // Scoped so the painter ends before the bitmap is returned.
    gfx2d::Painter painter(image.bitmap);
    painter.drawText(line, origin, platform::RGBA{1, 1, 1, 1});
  }
  return image;
}

gfx2d::Bitmap Text3DScene::shapeImage(const gfx2d::Bitmap& text) {
  const int w = text.width(), h = text.height();
  gfx2d::Bitmap shape(w, h);
  // A zero-sized text image gives an empty shape and no work.
  if (shape.isEmpty()) return shape;
  std::vector<bool> inside(size_t(w) * h), outside(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A texel counts as ink when its alpha is at least 128.
      const bool ink = (text.pixel(x, y) >> 24) >= 128;
      inside[size_t(y) * w + x] = ink;
      outside[size_t(y) * w + x] = !ink;
    }
  // Signed distance to the glyphs' edge, positive inside: half a texel short of the distance
  // between the centres of an inside and an outside texel.
  const std::vector<double> toOutside = squaredDistances(outside, w, h);
  const std::vector<double> toInside = squaredDistances(inside, w, h);
  std::vector<float> depth(size_t(w) * h);
  for (size_t i = 0; i < depth.size(); ++i) {
    // A texel next to the edge gets ±0.5: its squared distance to the nearest texel of the other
    // kind is 1.
    const double d = inside[i] ? std::sqrt(toOutside[i]) - 0.5 : -(std::sqrt(toInside[i]) - 0.5);
    // An image that is all ink, or has no ink, leaves infinite distances; these become ±1e4.
    depth[i] = std::isfinite(d) ? float(d) : (inside[i] ? 1e4f : -1e4f);
  }
  // The normal is the direction in which the depth falls; four blur passes take out the texel
  // steps of curved and slanted edges, which the chrome's reflection would show as bands.
  const std::vector<float> smooth = blurred(blurred(blurred(blurred(depth, w, h), w, h), w, h), w, h);
  auto at = [&](int x, int y) { return smooth[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
  auto* rows = shape.data();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(rows + size_t(y) * shape.bytesPerRow());
    for (int x = 0; x < w; ++x) {
      // Texture rows grow downwards, model y upwards.
      float nx = -(at(x + 1, y) - at(x - 1, y)), ny = at(x, y + 1) - at(x, y - 1);
      const float l = std::sqrt(nx * nx + ny * ny);
      // Flat areas get a zero normal, stored as 128 in both channels.
      if (l > 1e-4f) nx /= l, ny /= l;
      else nx = ny = 0;
      // Packs the text's alpha in the top byte, x of the normal in bits 16–23 and y in bits 8–15;
      // 0.5 + 0.5n maps −1...1 onto 0...255.
      row[x] = (text.pixel(x, y) & 0xFF000000u) | unitByte(0.5f + 0.5f * nx) << 16 | unitByte(0.5f + 0.5f * ny) << 8;
    }
  }
  // Flags the directly written pixels as changed.
  shape.markChanged();
  return shape;
}

engine::Float4 Text3DScene::inkBox(const gfx2d::Bitmap& text) {
  const int w = text.width(), h = text.height();
  int x0 = w, y0 = h, x1 = 0, y1 = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (text.pixel(x, y) >> 24) x0 = std::min(x0, x), x1 = std::max(x1, x + 1), y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
  // Without any ink the box is all zeros, and drawSlices then draws nothing.
  if (x0 >= x1) return {0, 0, 0, 0};
  // Grown by one texel on each side within the image, then given as fractions (x0, y0, x1, y1).
  x0 = std::max(x0 - 1, 0), y0 = std::max(y0 - 1, 0), x1 = std::min(x1 + 1, w), y1 = std::min(y1 + 1, h);
  return {float(x0) / float(w), float(y0) / float(h), float(x1) / float(w), float(y1) / float(h)};
}

std::vector<Float4> Text3DScene::inkRects(const gfx2d::Bitmap& text, int band) {
  const int w = text.width(), h = text.height();
  band = std::max(band, 1);
  std::vector<Float4> rects;
  std::vector<bool> ink(size_t(std::max(w, 0)));
  for (int y = 0; y < h; y += band) {
    // A sample filters texels up to one beyond its own, so a band takes the ink one row above and below.
    const int r0 = std::max(y - 1, 0), r1 = std::min(y + band, h - 1);
    for (int x = 0; x < w; ++x) {
      bool any = false;
      for (int r = r0; r <= r1 && !any; ++r) any = (text.pixel(x, r) >> 24) != 0;
      ink[size_t(x)] = any;
    }
    for (int x = 0; x < w;) {
      if (!ink[size_t(x)]) {
        ++x;
        continue;
      }
      int end = x;
      while (end < w && ink[size_t(end)]) ++end;
      // Each run is widened by a texel on each side for filtering.
      const int x0 = std::max(x - 1, 0), x1 = std::min(end + 1, w);
      const Float4 rect{float(x0) / float(w), float(y) / float(h), float(x1) / float(w), float(std::min(y + band, h)) / float(h)};
      // Runs a texel or two apart share a rectangle.
      if (!rects.empty() && rects.back().y == rect.y && rects.back().z >= rect.x) rects.back().z = rect.z;
      else rects.push_back(rect);
      x = end;
    }
  }
  return rects;
}

Text3DScene::Text3DScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : motion_(settings.choice("motion")),
      depth_(static_cast<float>(settings.number("depth"))),
      size_(static_cast<float>(settings.number("size"))),
      device_(device),
      pass_(device, "text3d_vertex", "text3d_slice_fragment", "text3d_slices", 1),
      tiles_(device) {
  const std::string surface = settings.choice("surface");
  // Codes for the shaders: chrome 0, gold 1, rainbow 2, solid 3; any other choice counts as
  // chrome.
  surface_ = surface == "gold" ? 1.0f : surface == "rainbow" ? 2.0f : surface == "solid" ? 3.0f : 0.0f;
  const platform::RGBA c = settings.color("color");
  color_ = {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};

  engine::SceneRandom random(seed);
  // A start time of 0...4 s from the seed, so scenes with different seeds start in different
  // poses.
  time_ = 4 * random.unit();

  TextImage image = renderText(settings.text("text"), device ? device->maxTextureSize() : fallbackMaxTextureSize);
  textAspect_ = image.textAspect;
  inkBox_ = inkBox(image.bitmap);
  inkRects_ = inkRects(image.bitmap);
  // The texture needs a device, and the shade pipeline also needs the pass to be ready.
  if (device) texture_ = engine::TextureFactory::texture(device, shapeImage(image.bitmap));
  if (device && pass_.ready())
    shadePipeline_ = engine::MetalSupport::pipeline(device, "tile_rects_vertex", "text3d_shade_fragment", 1, false,
                                                    engine::MetalSupport::Blending::none, "text3d_shade");
}

void Text3DScene::resize(platform::Size size, double) {
  // A zero-sized view cannot give a zero or infinite aspect.
  aspect_ = static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0));
}

void Text3DScene::update(double dt) {
  clock_.advance(dt, [this](double step) { time_ += step; });
}

Float4x4 Text3DScene::rotation() const {
  const double t = time_;
  auto turn = [](Float3 axis, double angle) { return Float4x4::rotation(axis, static_cast<float>(angle)); };
  // Sines and whole turns are taken of the double time, so the motion stays smooth after days.
  if (motion_ == "seesaw") return turn({0, 1, 0}, 0.9 * std::sin(0.9 * t)) * turn({1, 0, 0}, 0.3 * std::sin(0.6 * t));
  if (motion_ == "wobble")
    return turn({0, 1, 0}, 0.6 * std::sin(1.1 * t)) * turn({1, 0, 0}, 0.4 * std::sin(1.7 * t)) *
           turn({0, 0, 1}, 0.25 * std::sin(0.8 * t));
  if (motion_ == "tumble") {
    // Normalises the axis (0.3, 1, 0.2), whose squared length is 0.09 + 1 + 0.04 = 1.13.
    const float k = 1.0f / std::sqrt(1.13f);
    return Float4x4::rotation({0.3f * k, k, 0.2f * k}, wrapped(0.7 * t));
  }
  // Spin, and any unknown motion: a full turn about y every 2π/0.8, about 7.9 s.
  return Float4x4::rotation({0, 1, 0}, wrapped(0.8 * t));
}

Text3DScene::Uniforms Text3DScene::uniforms() const {
  // At 16:9 the width is 2 × 1.778 × 0.85 = 3.02 units, and at size 0.9 the scale s is 1.36; y is
  // divided by the text aspect so the quad keeps the text's shape.
  const float w = std::min(2 * aspect_ * 0.85f, 4.2f);
  const float s = 0.5f * size_ * w;
  Float4x4 model = rotation();
  model.columns[0] = model.columns[0] * s;
  model.columns[1] = model.columns[1] * (s / textAspect_);
  model.columns[2] = model.columns[2] * s;
  // The camera sits 4.2 units out on z and looks at the origin.
  const Float4x4 view = Float4x4::lookAt({0, 0, 4.2f}, {0, 0, 0}, {0, 1, 0});
  // Vertical field of view 0.8 rad, near 0.5, far 20, depth 0...1.
  const Float4x4 projection{{{2.3652222f / aspect_, 0, 0, 0},
                             {0, 2.3652222f, 0, 0},
                             {0, 0, -1.0256411f, -1},
                             {0, 0, -0.51282054f, 0}}};
  // The third vector carries the depth extent, the slice count, the surface code, and the time
  // wrapped in double.
  return {projection * view * model,
          model,
          {textAspect_ * depth_, static_cast<float>(slices), surface_,
           static_cast<float>(std::fmod(time_, shaderTimePeriod))},
          {color_.x, color_.y, color_.z, 1}};
}

void Text3DScene::markSlices(gpu::TileResolve& tiles, const Uniforms& u) const {
  // As the vertex stage places them: the texture spans -1...1, the slices the model z of the depth.
  const float half = depth_ / std::max(textAspect_, 1e-6f);
  for (const Float4& r : inkRects_) {
    std::array<std::array<float, 4>, 8> corners;
    // Corner bits: 1 picks the right edge, 2 the bottom, 4 the back face. y is flipped because
    // texture rows grow downwards.
    for (int k = 0; k < 8; ++k) {
      const Float4 c = u.modelViewProjection *
                       Float4{k & 1 ? r.z * 2 - 1 : r.x * 2 - 1, k & 2 ? 1 - r.w * 2 : 1 - r.y * 2, k & 4 ? half : -half, 1};
      corners[size_t(k)] = {c.x, c.y, c.z, c.w};
    }
    // The hull of each rectangle's extruded box, in clip space, marks the tiles it covers.
    tiles.markClipHull(corners);
  }
}

void Text3DScene::drawSlices(gpu::RenderCommandEncoder& encoder, const Uniforms& u) const {
  // An empty ink box skips drawing entirely.
  if (!(inkBox_.z > inkBox_.x)) return;
  encoder.setVertexBytes(&u, sizeof u, 0);
  encoder.setVertexBytes(&inkBox_, sizeof inkBox_, 1);
  encoder.setFragmentBytes(&u, sizeof u, 0);
  encoder.setFragmentTexture(texture_.get(), 0);
  // One four-vertex strip per slice, instanced slices times.
  encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, slices);
}

void Text3DScene::drawPlain(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer, const Uniforms& u) {
  // Created on the first plain frame and kept.
  if (!plainPass_) plainPass_ = std::make_unique<SolidPass>(device_, "text3d_vertex", "text3d_fragment", "text3d", 4);
  gpu::RenderCommandEncoder* encoder = plainPass_->begin(pass, commandBuffer, texture_ != nullptr, "3D Text");
  if (!encoder) return;
  drawSlices(*encoder, u);
  plainPass_->end(*encoder, commandBuffer);
}

void Text3DScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  const Uniforms u = uniforms();
  if (!shadingPass_) return drawPlain(pass, commandBuffer, u);
  // Tiles are marked only when the pass has a drawable to size them by.
  if (const gpu::Texture* drawable = pass.colorAttachments[0].texture) {
    tiles_.begin(drawable->width(), drawable->height());
    markSlices(tiles_, u);
  }
  gpu::RenderCommandEncoder* encoder =
      pass_.begin(pass, commandBuffer, texture_ != nullptr && shadePipeline_ != nullptr, "3D Text", tiles_);
  if (!encoder) return;
  drawSlices(*encoder, u);
  // An untiled pass just ends. A tiled one ends by running the shade pipeline, with the uniforms,
  // ink box, shape texture and the tiles' numbers texture, sampled nearest.
  if (!pass_.tiled()) return pass_.end(*encoder, commandBuffer);
  pass_.end(*encoder, commandBuffer, *shadePipeline_, [&](gpu::RenderCommandEncoder& e, const gpu::Texture& numbers) {
    e.setFragmentBytes(&u, sizeof u, 0);
    e.setFragmentBytes(&inkBox_, sizeof inkBox_, 1);
    e.setFragmentTexture(texture_.get(), 0);
    e.setFragmentTexture(&numbers, 1, {.filter = gpu::SamplerFilter::nearest});
  });
}

} // namespace noctivar::scenes
