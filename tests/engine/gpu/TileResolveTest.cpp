// Tile-limited multisample clear and resolve: the tiles marked hold every pixel a mark covers, the
// regions are exactly the marked tiles, and the picture equals the full clear and resolve.
#include "GlTestSupport.h"

#include "engine/gpu/TileResolve.h"

#include <cmath>
#include <random>

namespace noctivar::gpu::testing {
namespace {

// Whether the tile holding pixel (x, y) is marked.
bool covered(const TileResolve& t, int x, int y) { return t.marked(x / t.tileSize(), y / t.tileSize()); }

// The distance from P to segment AB. s projects P onto AB and is clamped to 0…1, so points past
// either end measure to that end. A zero-length segment (l2 = 0) uses s = 0 and measures to A. For
// example, P (5, 3), A (0, 0), B (10, 0) gives s = 0.5 and distance 3.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  const float dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
  const float s = l2 > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / l2, 0.0f, 1.0f) : 0.0f;
  return std::hypot(px - ax - s * dx, py - ay - s * dy);
}

TEST(TileResolveMarks, EveryPixelOfAMarkIsInAMarkedTileAndFarTilesAreNot) {
  struct Case {
    const char* name;
    float ax, ay, bx, by, reach; // reach < 0: a box from (ax, ay) to (bx, by)
  };
  // The cases cover corners given in either order, a box partly off screen, box edges just short
  // of 8-pixel tile lines, and capsules that are diagonal, steep or of zero length.
  const Case cases[] = {
      {"box", 10.5f, 20.2f, 60.7f, 33.9f, -1},
      {"box partly off screen", -40, -7, 12.3f, 5, -1},
      {"box reversed", 90, 70, 75.5f, 40, -1},
      {"box ending just before tile edges", 40.2f, 16.3f, 63.9f, 47.8f, -1},
      {"diagonal capsule", 5, 5, 190, 110, 3.5f},
      {"steep capsule", 100, -20, 120, 140, 6},
      {"point capsule", 77, 64, 77, 64, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Marking needs no device, so a null one is passed. The 200 × 120 target makes a 25 × 15 grid
    // of 8-pixel tiles.
    TileResolve t(nullptr, 8);
    t.begin(200, 120);
    if (c.reach < 0) t.markBox(c.ax, c.ay, c.bx, c.by);
    else t.markCapsule(c.ax, c.ay, c.bx, c.by, c.reach);
    int inside = 0, far = 0;
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 200; ++x) {
        const float px = float(x) + 0.5f, py = float(y) + 0.5f;
        // Pixels whose centre lies within a pixel of the shape (marks widen by one), and pixels
        // three tiles away from it.
        float d;
        if (c.reach < 0) {
          // Per axis this is how far the pixel centre lies outside the box's interval, or 0 inside
          // it. Taking the min and max of the corners lets reversed boxes work.
          const float dx = std::max({std::min(c.ax, c.bx) - px, px - std::max(c.ax, c.bx), 0.0f});
          const float dy = std::max({std::min(c.ay, c.by) - py, py - std::max(c.ay, c.by), 0.0f});
          d = std::hypot(dx, dy);
        } else {
          // A capsule's distance is the distance to its segment minus the reach, so it is negative
          // inside.
          d = segmentDistance(px, py, c.ax, c.ay, c.bx, c.by) - c.reach;
        }
        if (d <= 1.0f) {
          ++inside;
          EXPECT_TRUE(covered(t, x, y)) << x << "," << y;
        }
        // Pixels more than 24 pixels (three tiles) from the shape must stay unmarked, so a mark
        // that simply covers everything fails.
        if (d > 3.0f * float(t.tileSize())) {
          ++far;
          EXPECT_FALSE(covered(t, x, y)) << x << "," << y;
        }
      }
    // Both counts must be non-zero, so each case actually checks inner pixels and far pixels.
    EXPECT_GT(inside, 0);
    EXPECT_GT(far, 0);
  }
}

TEST(TileResolveMarks, ClipHullMarksItsScreenBoxOrEverythingBehindTheEye) {
  // A 160 × 96 target with 16-pixel tiles has 10 × 6 tiles.
  TileResolve t(nullptr, 16);
  t.begin(160, 96);
  // x in clip space -0.5...0 and y 0...0.5 at w = 2: pixels 60...80 across, 36...48 down.
  const std::array<float, 4> points[] = {{-1, 0, 0, 2}, {0, 1, 0.5f, 2}};
  t.markClipHull(points);
  // (61, 37) and (79, 47) lie in tiles (3, 2) and (4, 2). (20, 37) is in tile (1, 2) to the left,
  // and (61, 80) is in row 5 below.
  EXPECT_TRUE(covered(t, 61, 37));
  EXPECT_TRUE(covered(t, 79, 47));
  EXPECT_FALSE(covered(t, 20, 37));
  EXPECT_FALSE(covered(t, 61, 80));
  // One point has w ≤ 0, so it lies behind the eye, where dividing by w gives no screen position.
  // The hull then marks every tile, which is coverage 1.
  const std::array<float, 4> behind[] = {{0, 0, 0, 1}, {0, 0, 0, -0.5f}};
  t.begin(160, 96);
  t.markClipHull(behind);
  EXPECT_DOUBLE_EQ(t.coverage(), 1.0);
  t.begin(160, 96);
  // A NaN corner can't be placed, so the box marks every tile too.
  t.markBox(NAN, 0, 4, 4);
  EXPECT_DOUBLE_EQ(t.coverage(), 1.0);
}

TEST(TileResolveMarks, RegionsAreDisjointAndHoldExactlyTheMarkedTiles) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    TileResolve t(nullptr, 8);
    // Widths run 50…199 and heights 30…119, mostly not multiples of 8, so regions in the last
    // column and row must be clipped to the target.
    const int w = 50 + int(random() % 150), h = 30 + int(random() % 90); // sizes that cut the last tiles
    t.begin(w, h);
    // This draws a handful of boxes, possibly none, whose far corners may pass the right or bottom
    // edge.
    for (int k = 0; k < int(random() % 12); ++k) {
      const float x = float(random() % unsigned(w)), y = float(random() % unsigned(h));
      t.markBox(x, y, x + float(random() % 40), y + float(random() % 20));
    }
    // Counts how many regions cover each pixel.
    std::vector<int> hits(size_t(w) * size_t(h), 0);
    for (const Region& r : t.regions()) {
      ASSERT_GE(r.x, 0);
      ASSERT_GE(r.y, 0);
      ASSERT_LE(r.x + r.width, w);
      ASSERT_LE(r.y + r.height, h);
      for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) ++hits[size_t(y) * size_t(w) + size_t(x)];
    }
    // Each pixel must be hit exactly once when its tile is marked and never otherwise. This proves
    // the regions don't overlap and that together they are exactly the marked tiles.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(hits[size_t(y) * size_t(w) + size_t(x)], covered(t, x, y) ? 1 : 0) << x << "," << y << " round " << round;
  }
}

// Triangles from vertex bytes; colour from fragment bytes.
const engine::ShaderLibrary& triangles() {
  // Built on the first call and kept for the whole run. The binding macros come from the library's
  // prelude. rect_vertex turns each instance's (x0, y0, x1, y1) pixel rectangle into a quad,
  // picking corners from the vertex ID's two low bits and flipping y into clip space.
  // texture_fragment copies the texel at the fragment's own pixel.
  static const engine::ShaderLibrary lib({
      {"tri_vertex.vert", R"(
layout(std140, VERTEX_BYTES(0)) uniform Tri { vec4 p[3]; };
void main() { gl_Position = p[gl_VertexID]; })"},
      // TileResolve's regions as resolveWith draws them.
      {"rect_vertex.vert", R"(
layout(std140, VERTEX_BYTES(0)) uniform Rects { vec4 rects[256]; };
layout(std140, VERTEX_BYTES(1)) uniform Target { vec4 size; };
void main() {
  vec4 r = rects[gl_InstanceID];
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  gl_Position = vec4(2.0 * p.x / size.x - 1.0, 1.0 - 2.0 * p.y / size.y, 0.0, 1.0);
})"},
      {"color_fragment.frag", R"(
layout(std140, FRAGMENT_BYTES(0)) uniform Color { vec4 color; };
out vec4 fragColor;
void main() { fragColor = color; })"},
      {"texture_fragment.frag", R"(
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D image;
out vec4 fragColor;
void main() { fragColor = texelFetch(image, ivec2(gl_FragCoord.xy), 0); })"},
  });
  return lib;
}

// Laid out to match tri_vertex's vec4 p[3] and color_fragment's vec4 color, so both arrays go to
// the shaders as raw bytes.
struct Triangle {
  float p[3][4];
  float color[4];
};

// A 96 × 64 target with 4-sample colour and depth textures, and out as the single-sample
// destination. Every test draws with straight-alpha source-over blending and a less depth test.
struct TileResolveGl : ::testing::Test {
  static constexpr int w = 96, h = 64, samples = 4;
  Device& dev = device();
  std::unique_ptr<CommandQueue> queue = dev.makeCommandQueue();
  std::unique_ptr<Texture> msaa = dev.makeTexture({.width = w, .height = h, .sampleCount = samples,
                                                   .usage = TextureUsage::renderTarget | TextureUsage::shaderRead});
  std::unique_ptr<Texture> depth = dev.makeTexture({.pixelFormat = PixelFormat::depth32Float, .width = w, .height = h,
                                                    .sampleCount = samples, .usage = TextureUsage::renderTarget});
  std::unique_ptr<Texture> out = target(w, h);
  // Colour becomes src × src.a + dst × (1 − src.a), and alpha becomes src.a + dst.a × (1 − src.a).
  std::unique_ptr<RenderPipelineState> draw = make("tri_vertex", "color_fragment", samples, true,
                                                   {.enabled = true,
                                                    .sourceRGB = BlendFactor::sourceAlpha,
                                                    .destinationRGB = BlendFactor::oneMinusSourceAlpha,
                                                    .sourceAlpha = BlendFactor::one,
                                                    .destinationAlpha = BlendFactor::oneMinusSourceAlpha});
  std::unique_ptr<DepthStencilState> less = dev.makeDepthStencilState({CompareFunction::less, true});

  // Looks each shader up first in this file's library and then in the shared one. The depth format
  // is set only when withDepth is true, so it must agree with the pass's attachments.
  std::unique_ptr<RenderPipelineState> make(const char* vs, const char* fs, int n, bool withDepth, BlendDescriptor b = {}) {
    RenderPipelineDescriptor d;
    d.label = fs;
    // The test library's shaders, then the shared ones of GlTestSupport.
    auto function = [](const char* name) {
      auto f = triangles().function(name);
      return f ? *f : *library().function(name);
    };
    d.vertexFunction = function(vs);
    d.fragmentFunction = function(fs);
    d.sampleCount = n;
    d.blending = b;
    d.depthPixelFormat = withDepth ? PixelFormat::depth32Float : PixelFormat::invalid;
    return dev.makeRenderPipelineState(d);
  }

  // Random triangles, some reaching past the edges, at random depths in front of the clear depth.
  static std::vector<Triangle> scatter(unsigned seed, int count) {
    std::mt19937 random(seed);
    auto u = [&] { return float(random() % 10000) / 10000.0f; };
    std::vector<Triangle> out;
    for (int i = 0; i < count; ++i) {
      Triangle t;
      const float cx = u() * 2.4f - 1.2f, cy = u() * 2.4f - 1.2f, z = 0.1f + 0.8f * u();
      for (auto& p : t.p) p[0] = cx + u() * 0.5f - 0.25f, p[1] = cy + u() * 0.5f - 0.25f, p[2] = z, p[3] = 1;
      t.color[0] = u(), t.color[1] = u(), t.color[2] = u(), t.color[3] = 0.4f + 0.6f * u();
      out.push_back(t);
    }
    return out;
  }

  // Each triangle's vertices and colour are set as bytes at index 0 before its draw. The vertex
  // shader picks its corner by gl_VertexID.
  void drawAll(RenderCommandEncoder& enc, const std::vector<Triangle>& tris) {
    enc.setRenderPipelineState(*draw);
    enc.setDepthStencilState(*less);
    for (const Triangle& t : tris) {
      enc.setVertexBytes(t.p, sizeof t.p, 0);
      enc.setFragmentBytes(t.color, sizeof t.color, 0);
      enc.drawPrimitives(PrimitiveType::triangle, 0, 3);
    }
  }

  // The four clip components are copied unchanged, so w still reaches markClipHull's
  // behind-the-eye handling.
  static void markAll(TileResolve& tiles, const std::vector<Triangle>& tris) {
    for (const Triangle& t : tris) {
      std::array<std::array<float, 4>, 3> points;
      for (int k = 0; k < 3; ++k) points[size_t(k)] = {t.p[k][0], t.p[k][1], t.p[k][2], t.p[k][3]};
      tiles.markClipHull(points);
    }
  }

  // The reference path: clear all samples and all depth, draw, and let the store action resolve
  // the whole target into out.
  std::vector<uint8_t> full(const std::vector<Triangle>& tris, ClearColor clear) {
    auto cb = queue->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = msaa.get(), .resolveTexture = out.get(), .loadAction = LoadAction::clear,
                                .storeAction = StoreAction::multisampleResolve, .clearColor = clear};
    pass.depthAttachment = {.texture = depth.get(), .loadAction = LoadAction::clear};
    if (auto* enc = cb->renderCommandEncoder(pass)) {
      drawAll(*enc, tris);
      enc->endEncoding();
    }
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    return pixels(*out);
  }

  // `marked` are the triangles whose tiles are marked; all of `tris` are drawn.
  std::vector<uint8_t> tiled(TileResolve& tiles, const std::vector<Triangle>& tris, const std::vector<Triangle>& marked,
                             ClearColor clear, const Texture* backdrop = nullptr,
                             const RenderPipelineState* resolveWith = nullptr) {
    tiles.begin(w, h);
    markAll(tiles, marked);
    auto cb = queue->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = msaa.get(), .loadAction = LoadAction::dontCare,
                                .storeAction = StoreAction::store};
    pass.depthAttachment = {.texture = depth.get(), .loadAction = LoadAction::dontCare};
    if (auto* enc = cb->renderCommandEncoder(pass)) {
      // With a backdrop the samples start transparent, so pixels without a triangle let the
      // backdrop show after compositing.
      tiles.clear(*enc, backdrop ? ClearColor{0, 0, 0, 0} : clear);
      drawAll(*enc, tris);
      enc->endEncoding();
    }
    if (backdrop && resolveWith)
      tiles.resolveWithOver(*cb, *out, *backdrop, *resolveWith, [&](RenderCommandEncoder& e) {
        e.setFragmentTexture(msaa.get(), 0, {.filter = SamplerFilter::nearest});
      });
    else if (backdrop) tiles.resolveOver(*cb, *msaa, *out, *backdrop);
    else tiles.resolve(*cb, *msaa, *out, clear);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    return pixels(*out);
  }
};

int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(TileResolveGl, EqualsTheFullClearAndResolveFrameAfterFrame) {
  ASSERT_TRUE(draw && less && msaa && depth && out);
  // One TileResolve serves all three frames on a 6 × 4 grid of 16-pixel tiles.
  TileResolve tiles(&dev, 16);
  const ClearColor clear{0.1, 0.2, 0.3, 1};
  // Frames in the same targets: what one frame left in its tiles must not show in the next.
  for (unsigned frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    const auto tris = scatter(frame + 1, 6);
    const auto expected = full(tris, clear);
    const auto got = tiled(tiles, tris, tris, clear);
    // Unmarked tiles hold no triangle, so the full path shows only the clear colour there, and the
    // tiled path must give identical bytes.
    EXPECT_EQ(largestDifference(expected, got), 0);
    // Coverage below 1 proves some tiles were really skipped.
    EXPECT_LT(tiles.coverage(), 1.0);
  }
}

// A single-sample target resolves by copying its marked tiles: the same as drawing straight into
// the destination.
TEST_F(TileResolveGl, ASingleSampleTargetIsCopiedInTheMarkedTiles) {
  std::unique_ptr<Texture> single = target(w, h);
  std::unique_ptr<Texture> singleDepth = target(w, h, 1, PixelFormat::depth32Float);
  std::unique_ptr<RenderPipelineState> draw1 = make("tri_vertex", "color_fragment", 1, true);
  ASSERT_TRUE(single && singleDepth && draw1 && less && out);
  const ClearColor clear{0.1, 0.2, 0.3, 1};
  const auto tris = scatter(7, 6);
  // Without tiles, render clears the whole target and draws straight into it. With tiles, it
  // clears only the marked tiles of single, draws there, and resolve copies those tiles into out.
  auto render = [&](Texture& into, TileResolve* tiles) {
    auto cb = queue->makeCommandBuffer();
    RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = &into, .loadAction = tiles ? LoadAction::dontCare : LoadAction::clear,
                                .storeAction = StoreAction::store, .clearColor = clear};
    pass.depthAttachment = {.texture = singleDepth.get(), .loadAction = tiles ? LoadAction::dontCare : LoadAction::clear};
    if (auto* enc = cb->renderCommandEncoder(pass)) {
      if (tiles) tiles->clear(*enc, clear);
      enc->setRenderPipelineState(*draw1);
      enc->setDepthStencilState(*less);
      for (const Triangle& t : tris) {
        enc->setVertexBytes(t.p, sizeof t.p, 0);
        enc->setFragmentBytes(t.color, sizeof t.color, 0);
        enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
      }
      enc->endEncoding();
    }
    if (tiles) tiles->resolve(*cb, *single, *out, clear);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    return pixels(*out);
  };
  const auto expected = render(*out, nullptr);
  TileResolve tiles(&dev, 16);
  tiles.begin(w, h);
  // Marking happens here because render itself never calls begin.
  markAll(tiles, tris);
  EXPECT_EQ(largestDifference(expected, render(*single, &tiles)), 0);
}

TEST_F(TileResolveGl, OnlyMarkedTilesAreResolved) {
  ASSERT_TRUE(draw && less && msaa && depth && out);
  TileResolve tiles(&dev, 16);
  const ClearColor clear{0, 0, 0, 1};
  // In pixels this triangle spans x 4.8…24 and y 44.8…60.8, so only tile columns 0 and 1 hold it.
  // The copy moved right by 1.4 spans x 72…91.2, which is columns 4 and 5.
  Triangle left{{{-0.9f, -0.9f, 0.5f, 1}, {-0.5f, -0.9f, 0.5f, 1}, {-0.7f, -0.4f, 0.5f, 1}}, {1, 1, 1, 1}};
  Triangle right = left;
  for (auto& p : right.p) p[0] += 1.4f;
  const auto got = tiled(tiles, {left, right}, {left}, clear);
  // Pixel centres inside each triangle: the unmarked one stays the clear colour.
  EXPECT_EQ(at(got, w, 14, 54), (BGRA{255, 255, 255, 255}));
  // The right triangle is drawn but its tiles are unmarked, so its centre pixel keeps the clear
  // colour.
  EXPECT_EQ(at(got, w, 81, 54), (BGRA{0, 0, 0, 255}));
}

TEST_F(TileResolveGl, ResolveOverABackdropEqualsDrawingOnTheBackdrop) {
  ASSERT_TRUE(draw && less && msaa && depth && out);
  // A backdrop of smooth colours, and the full path drawing it into the samples first.
  auto backdrop = target(w, h);
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
      // The three colour bytes are 2x, 3y and 200 − x, which peak at 190, 189 and 200 on a 96 × 64
      // target, so none wraps.
      p[0] = uint8_t(x * 2), p[1] = uint8_t(y * 3), p[2] = uint8_t(200 - x), p[3] = 255;
    }
  ASSERT_TRUE(backdrop->replaceRegion({0, 0, w, h}, bytes.data(), size_t(w) * 4));
  // Copies the backdrop into every sample at its own pixel.
  auto copy = make("tri_vertex", "texture_fragment", samples, true);
  ASSERT_TRUE(copy);
  const auto tris = scatter(11, 8);
  auto cb = queue->makeCommandBuffer();
  RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = msaa.get(), .resolveTexture = out.get(), .loadAction = LoadAction::dontCare,
                              .storeAction = StoreAction::multisampleResolve};
  pass.depthAttachment = {.texture = depth.get(), .loadAction = LoadAction::clear};
  if (auto* enc = cb->renderCommandEncoder(pass)) {
    // One triangle reaching from −1 to 3 in clip space covers the whole screen. The test triangles
    // are then drawn over it.
    const float cover[3][4] = {{-1, -1, 1, 1}, {3, -1, 1, 1}, {-1, 3, 1, 1}};
    enc->setRenderPipelineState(*copy);
    enc->setVertexBytes(cover, sizeof cover, 0);
    enc->setFragmentTexture(backdrop.get(), 0);
    enc->drawPrimitives(PrimitiveType::triangle, 0, 3);
    drawAll(*enc, tris);
    enc->endEncoding();
  }
  cb->commit();
  cb->waitUntilCompleted();
  const auto expected = pixels(*out);
  TileResolve tiles(&dev, 16);
  // Here the samples start transparent, and resolveOver composites the marked tiles over the
  // backdrop.
  const auto got = tiled(tiles, tris, tris, {}, backdrop.get());
  // The samples hold 8-bit premultiplied colour: one level of rounding apart at most.
  EXPECT_LE(largestDifference(expected, got), 1);
}

TEST_F(TileResolveGl, ResolveWithOverDrawsThePipelineOverTheBackdropInTheMarkedTilesOnly) {
  ASSERT_TRUE(draw && less && msaa && depth && out);
  auto backdrop = target(w, h);
  std::vector<uint8_t> bytes(size_t(w) * h * 4);
  // Byte i holds i × 7 mod 251, so neighbouring bytes differ and a wrong pixel can't match by
  // chance.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 % 251);
  ASSERT_TRUE(backdrop->replaceRegion({0, 0, w, h}, bytes.data(), size_t(w) * 4));
  // The sample mean, premultiplied, over the destination: what resolveOver does itself.
  auto mean = make("rect_vertex", "sample_mean_fragment", 1, false,
                   {.enabled = true, .sourceRGB = BlendFactor::one, .destinationRGB = BlendFactor::oneMinusSourceAlpha,
                    .sourceAlpha = BlendFactor::one, .destinationAlpha = BlendFactor::oneMinusSourceAlpha});
  ASSERT_TRUE(mean);
  Triangle left{{{-0.9f, -0.9f, 0.5f, 1}, {-0.5f, -0.9f, 0.5f, 1}, {-0.7f, -0.4f, 0.5f, 1}}, {1, 1, 1, 1}};
  Triangle right = left;
  for (auto& p : right.p) p[0] += 1.4f;
  auto tris = scatter(5, 6);
  tris.push_back(left);
  TileResolve tiles(&dev, 16);
  // Both frames mark every triangle. The first resolves through resolveOver and the second through
  // the mean pipeline, so they should agree to within rounding.
  const auto expected = tiled(tiles, tris, tris, {}, backdrop.get());
  const auto got = tiled(tiles, tris, tris, {}, backdrop.get(), mean.get());
  EXPECT_LE(largestDifference(expected, got), 1);
  // An unmarked triangle leaves the backdrop as it was.
  tris.push_back(right);
  // Only left is marked, although the appended right triangle is drawn as well.
  const auto unmarked = tiled(tiles, tris, {left}, {}, backdrop.get(), mean.get());
  EXPECT_EQ(at(unmarked, w, 14, 54), (BGRA{255, 255, 255, 255}));
  // The right triangle's pixel must still hold the backdrop's own bytes.
  EXPECT_EQ(at(unmarked, w, 81, 54), at(bytes, w, 81, 54));
}

} // namespace
} // namespace noctivar::gpu::testing
