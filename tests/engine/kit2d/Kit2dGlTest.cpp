// The sprite batch and the pixel presenter on a real device: blending, rotation, placement, uploads
// and the clear that a presenter without a pipeline still does.
#include "platform/log/Log.h"
#include "engine/MetalSupport.h"
#include "engine/PixelPresenter.h"
#include "engine/SpriteBatch.h"
#include "engine/TextAtlas.h"
#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace noctivar;
using namespace noctivar::engine;

namespace {

struct BGRA {
  int b, g, r, a;
};

class Kit2dGl : public ::testing::Test {
protected:
  void SetUp() override {
    device = MetalSupport::device();
    ASSERT_NE(device, nullptr) << "no GPU device (EGL surfaceless / llvmpipe)";
    queue = device->makeCommandQueue();
  }
  std::unique_ptr<gpu::Texture> target(int w, int h) {
    return device->makeTexture(
        {.width = w, .height = h, .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  }
  // Runs `encode` in a pass that clears `t` to `clear`, and reads the pixels back.
  template <class F> std::vector<uint8_t> render(gpu::Texture& t, gpu::ClearColor clear, F&& encode) {
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = &t, .loadAction = gpu::LoadAction::clear, .clearColor = clear};
    encode(pass, *cb);
    cb->commit();
    cb->waitUntilCompleted();
    EXPECT_FALSE(cb->error()) << *cb->error();
    std::vector<uint8_t> px(size_t(t.width()) * t.height() * 4);
    EXPECT_TRUE(t.getBytes(px.data(), size_t(t.width()) * 4, {0, 0, t.width(), t.height()}));
    return px;
  }
  static BGRA at(const std::vector<uint8_t>& px, int width, int x, int y) {
    size_t i = (size_t(y) * width + x) * 4;
    return {px[i], px[i + 1], px[i + 2], px[i + 3]};
  }
  gpu::Device* device = nullptr;
  std::unique_ptr<gpu::CommandQueue> queue;
};

} // namespace

TEST_F(Kit2dGl, SpriteBlendingKeepsStraightAlphaFactorsWithoutSquaringCoverage) {
  SpriteBatch batch(device, 1);
  ASSERT_NE(batch.alphaPipeline(), nullptr);
  ASSERT_NE(batch.additivePipeline(), nullptr);
  ASSERT_NE(batch.white(), nullptr);
  // A texture of white at half coverage, premultiplied as painted textures are.
  gfx2d::Bitmap half(4, 4);
  half.fill(0x80808080u);
  auto halfTexture = TextureFactory::texture(device, half);
  auto t = target(8, 4);
  auto px = render(*t, {0, 0, 1, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
    auto* enc = cb.renderCommandEncoder(pass);
    ASSERT_NE(enc, nullptr);
    std::vector<SpriteQuad> alpha{{{0, 0, 2, 4}, SpriteQuad::fullUV, {1, 0, 0, 0.5f}, {}}};
    std::vector<SpriteQuad> additive{{{2, 0, 2, 4}, SpriteQuad::fullUV, {1, 0, 0, 0.5f}, {}}};
    std::vector<SpriteQuad> coverage{{{4, 0, 2, 4}, SpriteQuad::fullUV, {1, 1, 1, 1}, {}}};
    EXPECT_TRUE(batch.draw(*enc, alpha, false, nullptr, 8, 4));
    EXPECT_TRUE(batch.draw(*enc, additive, true, batch.white(), 8, 4));
    EXPECT_TRUE(batch.draw(*enc, coverage, false, halfTexture.get(), 8, 4));
    EXPECT_FALSE(batch.draw(*enc, std::vector<SpriteQuad>{}, false, nullptr, 8, 4));
    enc->endEncoding();
  });
  BGRA a = at(px, 8, 1, 1), add = at(px, 8, 3, 1), cov = at(px, 8, 5, 1), untouched = at(px, 8, 7, 1);
  EXPECT_NEAR(a.r, 128, 2);
  EXPECT_NEAR(a.b, 128, 2) << "source-over: half the blue stays";
  EXPECT_NEAR(add.r, 128, 2);
  EXPECT_EQ(add.b, 255) << "additive keeps the destination";
  EXPECT_NEAR(cov.g, 128, 2) << "half coverage over blue gives half white, not a quarter";
  EXPECT_NEAR(cov.b, 255, 2);
  EXPECT_EQ(untouched.b, 255);
  EXPECT_EQ(untouched.r, 0);
}

TEST_F(Kit2dGl, SpritesTurnAboutTheirCentreAndSampleTheirUVs) {
  SpriteBatch batch(device, 1);
  gfx2d::Bitmap twoTone(2, 1);
  twoTone.fill(0xFFFF0000u);
  reinterpret_cast<uint32_t*>(twoTone.data())[1] = 0xFF00FF00u;
  auto tex = TextureFactory::texture(device, twoTone);
  auto t = target(16, 16);
  auto px = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
    auto* enc = cb.renderCommandEncoder(pass);
    // A 12 × 2 bar turned a quarter turn stands upright at the centre.
    std::vector<SpriteQuad> bar{{{2, 7, 12, 2}, SpriteQuad::fullUV, {1, 1, 1, 1}, {float(M_PI / 2), 0, 0, 0}}};
    batch.draw(*enc, bar, false, nullptr, 16, 16);
    // Mirrored u: the right half of the texture (green) lands on the left.
    std::vector<SpriteQuad> mirrored{{{0, 0, 4, 2}, {1, 0, 0, 1}, {1, 1, 1, 1}, {}}};
    batch.draw(*enc, mirrored, false, tex.get(), 16, 16);
    enc->endEncoding();
  });
  EXPECT_EQ(at(px, 16, 8, 3).r, 255) << "upright bar above the centre";
  EXPECT_EQ(at(px, 16, 8, 12).r, 255);
  EXPECT_EQ(at(px, 16, 3, 8).r, 0) << "nothing left where the bar lay";
  BGRA left = at(px, 16, 0, 0), right = at(px, 16, 3, 0);
  EXPECT_EQ(left.g, 255);
  EXPECT_EQ(left.r, 0);
  EXPECT_EQ(right.r, 255);
}

TEST_F(Kit2dGl, AtlasAndGlowTexturesHaveTheirSizes) {
  TextAtlas atlas(device, "ABCDEFGHIJKLMNOPQ", "Menlo-Bold", 16);
  ASSERT_NE(atlas.texture(), nullptr);
  EXPECT_EQ(atlas.texture()->width(), 256);
  EXPECT_EQ(atlas.texture()->height(), 32);
  auto glow = TextureFactory::radialGlow(device, 0);
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->width(), 1);
  EXPECT_EQ(glow->height(), 1);
}

TEST_F(Kit2dGl, PresenterPlainModesPlaceTheCanvas) {
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  ASSERT_NE(presenter.pipeline(), nullptr);
  PixelCanvas canvas(2, 2, 0xFFFF0000u);
  canvas.set(1, 0, 0xFF00FF00u);
  canvas.set(0, 1, 0xFF0000FFu);
  canvas.set(1, 1, 0xFFFFFFFFu);
  auto t = target(8, 8);
  PixelPresentStyle fill{PixelPresentStyle::ModeA::fill, PixelPresentStyle::ModeB::pixelated, {0, 0, 0}, 0};
  auto px = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
    presenter.present(canvas, fill, 0, pass, cb);
    EXPECT_EQ(pass.colorAttachments[0].loadAction, gpu::LoadAction::clear);
    EXPECT_EQ(pass.colorAttachments[0].storeAction, gpu::StoreAction::store);
  });
  EXPECT_EQ(presenter.viewportWidth(), 8);
  BGRA tl = at(px, 8, 1, 1), tr = at(px, 8, 6, 1), bl = at(px, 8, 1, 6), br = at(px, 8, 6, 6);
  EXPECT_EQ(tl.r, 255);
  EXPECT_EQ(tl.g, 0);
  EXPECT_EQ(tr.g, 255);
  EXPECT_EQ(bl.b, 255);
  EXPECT_EQ(br.r + br.g + br.b, 3 * 255);

  // Fitting a 2 × 1 canvas into a square leaves borders above and below in the style's colour.
  PixelCanvas wide(2, 1, 0xFFFFFFFFu);
  PixelPresentStyle fit{PixelPresentStyle::ModeA::fit, PixelPresentStyle::ModeB::smooth, {0, 0, 1}, 0};
  auto fitted = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
    presenter.present(wide, fit, 0, pass, cb);
  });
  BGRA border = at(fitted, 8, 4, 0), middle = at(fitted, 8, 4, 4);
  EXPECT_EQ(border.b, 255);
  EXPECT_EQ(border.r, 0);
  EXPECT_EQ(middle.r, 255);
}

TEST_F(Kit2dGl, PresenterUploadsOnlyChangedCanvasesAndKeepsItsTexture) {
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  PixelCanvas canvas(16, 8, 0xFF000000u);
  auto t = target(32, 16);
  PixelPresentStyle style{};
  auto present = [&] {
    render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
      presenter.present(canvas, style, 0, pass, cb);
    });
  };
  present();
  const gpu::Texture* first = presenter.texture();
  present();
  EXPECT_EQ(presenter.uploads(), 1);
  canvas.set(3, 3, 0xFFFFFFFFu);
  present();
  EXPECT_EQ(presenter.uploads(), 2);
  EXPECT_EQ(presenter.texture(), first) << "same size, same texture";
  canvas.resize(8, 8, 0xFF000000u);
  present();
  EXPECT_EQ(presenter.texture()->width(), 8);
  EXPECT_EQ(presenter.uploads(), 3);
}

TEST_F(Kit2dGl, PresenterWithoutPipelineOrTextureStillClearsTheTarget) {
  auto t = target(4, 4);
  // Leave something on the target first.
  render(*t, {1, 1, 1, 1}, [](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) { cb.encodeClearOnly(pass); });
  PixelCanvas canvas(4, 4, 0xFFFF0000u);
  for (PixelPresenter* presenter : {new PixelPresenter(device, nullptr), new PixelPresenter(nullptr, PixelPresenter::makePipeline(device))}) {
    std::unique_ptr<PixelPresenter> owned(presenter);
    auto cb = queue->makeCommandBuffer();
    gpu::RenderPassDescriptor pass;
    pass.colorAttachments[0] = {.texture = t.get(), .loadAction = gpu::LoadAction::load, .clearColor = {0, 0, 0, 1}};
    presenter->present(canvas, {}, 0, pass, *cb);
    cb->commit();
    cb->waitUntilCompleted();
    std::vector<uint8_t> px(64);
    ASSERT_TRUE(t->getBytes(px.data(), 16, {0, 0, 4, 4}));
    EXPECT_EQ(px[0] + px[1] + px[2], 0) << "cleared to the pass's colour, nothing of the old frame";
    render(*t, {1, 1, 1, 1}, [](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) { cb.encodeClearOnly(pass); });
  }
  // A pass with a depth target only has no drawable to show the canvas on: nothing is drawn.
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  auto depth = device->makeTexture({.pixelFormat = gpu::PixelFormat::depth32Float, .width = 4, .height = 4,
                                    .usage = gpu::TextureUsage::renderTarget});
  auto cb = queue->makeCommandBuffer();
  gpu::RenderPassDescriptor depthOnly;
  depthOnly.depthAttachment.texture = depth.get();
  presenter.present(canvas, {}, 0, depthOnly, *cb);
  cb->commit();
  cb->waitUntilCompleted();
  EXPECT_EQ(presenter.shadedPixels(), 0);
}

TEST_F(Kit2dGl, EveryLookBuildsAndDraws) {
  platform::LogCapture capture;
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  PixelCanvas canvas(8, 4, 0xFF336699u);
  canvas.text("A", 0, 0, 1, 0xFFFFFFFFu, 1);
  auto t = target(32, 32);
  for (int look = 0; look < 5; ++look) {
    PixelPresentStyle style{PixelPresentStyle::ModeA(look % 3), PixelPresentStyle::ModeB(look), {1, 0, 0}, 0.7f};
    auto px = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
      presenter.present(canvas, style, 2.5f, pass, cb);
    });
    BGRA centre = at(px, 32, 16, 16);
    EXPECT_GT(centre.b, 0x40) << "look " << look << " shows the canvas's blue";
  }
  EXPECT_TRUE(capture.messages("engine").empty()) << capture.messages("engine").front();
}

TEST_F(Kit2dGl, TapeOnACanvasTooWideForItsRowTextureStillDraws) {
  platform::LogCapture capture;
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  PixelCanvas canvas(device->maxTextureSize() / 3 + 1, 2, 0xFF0000FFu); // its tape texture would be too wide
  auto t = target(16, 4);
  const PixelPresentStyle tape{PixelPresentStyle::ModeA::fill, PixelPresentStyle::ModeB::tape, {0, 0, 0}, 0.5f};
  auto px = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
    presenter.present(canvas, tape, 1.5f, pass, cb);
  });
  EXPECT_GT(at(px, 16, 8, 2).b, 0xC0);
  EXPECT_TRUE(capture.messages("engine").empty()) << capture.messages("engine").front();
}

TEST_F(Kit2dGl, CrtGlowSpreadsEachPixelUpAndLeftAndFollowsTheCanvas) {
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  PixelCanvas canvas(4, 4, 0xFF000000u);
  canvas.set(2, 2, 0xFFFFFFFFu);
  auto t = target(4, 4); // one output pixel per canvas pixel: no scan lines
  const PixelPresentStyle crt{PixelPresentStyle::ModeA::fill, PixelPresentStyle::ModeB::crt, {0, 0, 0}, 1};
  auto show = [&] {
    return render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
      presenter.present(canvas, crt, 0, pass, cb);
    });
  };
  // Each pixel glows with 0.45 × the mean of itself and its right, lower and lower-right neighbours.
  auto px = show();
  auto glow = [&](int x, int y) { return at(px, 4, x, y).g; };
  EXPECT_EQ(glow(2, 2), 255);
  for (auto [x, y] : {std::pair{1, 1}, {2, 1}, {1, 2}}) {
    EXPECT_GT(glow(x, y), 20) << x << ", " << y;
    EXPECT_LT(glow(x, y), 40) << x << ", " << y;
  }
  for (auto [x, y] : {std::pair{0, 0}, {3, 2}, {2, 3}, {3, 3}, {0, 2}}) EXPECT_EQ(glow(x, y), 0) << x << ", " << y;
  canvas.set(2, 2, 0xFF000000u);
  canvas.set(0, 1, 0xFFFFFFFFu);
  px = show();
  EXPECT_EQ(glow(1, 1), 0) << "the glow follows the changed canvas";
  EXPECT_GT(glow(0, 0), 20);
}

TEST_F(Kit2dGl, LcdCellsDarkenWhereTheyLeadTheCellUpAndLeftAndFollowTheStrength) {
  PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
  PixelCanvas canvas(4, 4, 0xFF000000u);
  canvas.set(2, 2, 0xFFFFFFFFu);
  auto t = target(8, 8); // two output pixels per cell: no gaps yet
  auto show = [&](float strength) {
    const PixelPresentStyle lcd{PixelPresentStyle::ModeA::fill, PixelPresentStyle::ModeB::lcd, {0, 0, 0}, strength};
    return render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
      presenter.present(canvas, lcd, 0, pass, cb);
    });
  };
  // Output (4, 4) lies 0.25 into cell (2, 2): it is shaded against the black cell (1, 1); (5, 5) is not.
  // Both also carry the vignette, 1 - 0.25 × their squared distance from the centre in target units.
  auto px = show(1);
  EXPECT_NEAR(at(px, 8, 5, 5).g, 255 * (1 - 0.25 * 0.0703), 2);
  EXPECT_NEAR(at(px, 8, 4, 4).g, 255 * 0.78 * (1 - 0.25 * 0.0078), 2);
  px = show(0);
  EXPECT_EQ(at(px, 8, 4, 4).g, 255) << "the shading follows the strength";
}

TEST_F(Kit2dGl, KeptLookImageMatchesAFreshDrawAfterEveryChange) {
  // A canvas that scales by a fraction, so that cells straddle output pixels, in every look and
  // placement; each frame is compared with a new presenter's first, and the shaded area shows which
  // way the frame was made: all of it, a part, or a copy only (the tape moves: always all of it).
  using Look = PixelPresentStyle::ModeB;
  using Place = PixelPresentStyle::ModeA;
  enum Shaded { all, part, none };
  const std::vector<std::pair<std::function<void(PixelCanvas&)>, Shaded>> frames = {
      {[](PixelCanvas&) {}, all},                                // the first frame
      {[](PixelCanvas&) {}, none},                               // nothing changed
      {[](PixelCanvas& c) { c.set(11, 6, 0xFFFFFFFFu); }, part},  // one pixel inside
      {[](PixelCanvas& c) { c.set(0, 0, 0xFF00FF00u); c.set(22, 12, 0xFFFF0000u); }, part}, // two corners
      {[](PixelCanvas& c) { c.text("4", 3, 4, 1, 0xFF102030u, 1); }, part},
      {[](PixelCanvas& c) { c.clear(0xFF808000u); }, all},         // everything, straight to the target
      {[](PixelCanvas& c) { c.clear(0xFF808000u); }, all},         // the same pixels: the image again
      {[](PixelCanvas& c) { c.clear(0xFF808000u); }, none},
  };
  const int w = 61, h = 47;
  auto t = target(w, h);
  auto fresh = target(w, h);
  for (Look look : {Look::pixelated, Look::crt, Look::lcd, Look::smooth, Look::tape})
    for (Place place : {Place::fit, Place::fill, Place::cover}) {
      const PixelPresentStyle style{place, look, {0.2f, 0.1f, 0.4f}, 0.8f};
      PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
      PixelCanvas canvas(23, 13, 0xFF336699u);
      canvas.text("AB", 1, 1, 2, 0xFFFFCC00u, 1);
      for (size_t i = 0; i < frames.size(); ++i) {
        frames[i].first(canvas);
        const int64_t before = presenter.shadedPixels();
        auto kept = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
          presenter.present(canvas, style, float(i), pass, cb);
        });
        PixelPresenter first(device, PixelPresenter::makePipeline(device));
        auto expected = render(*fresh, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
          first.present(canvas, style, float(i), pass, cb);
        });
        const std::string where =
            "look " + std::to_string(int(look)) + ", placement " + std::to_string(int(place)) + ", frame " + std::to_string(i);
        ASSERT_EQ(kept, expected) << where;
        const int64_t shaded = presenter.shadedPixels() - before;
        if (look == Look::tape) {
          EXPECT_EQ(shaded, w * h) << where;
          continue;
        }
        if (frames[i].second == all) { EXPECT_EQ(shaded, w * h) << where; }
        if (frames[i].second == none) { EXPECT_EQ(shaded, 0) << where; }
        if (frames[i].second == part) { EXPECT_LT(shaded, w * h / 2) << where; }
        if (i == 2) { EXPECT_GT(shaded, 0) << where; } // the corners may lie outside a covered target
      }
    }
}

namespace {

// The tape look worked out on the CPU from its description: rows wobble by a line jitter, a
// tracking band and a slow wave; green filtered, red and blue bleeding from either side; grain,
// stronger in the band; a flicker per frame. Returns 0xRRGGBB for output pixel (x, y) (row 0 at the top).
struct TapeReference {
  const PixelCanvas& canvas;
  float strength, time;
  int width, height; // the target; the canvas fills it

  static float fract(float v) { return v - std::floor(v); }
  static float hash(float x, float y) {
    x = fract(x * 443.897f);
    y = fract(y * 441.423f);
    const float d = x * (y + 19.19f) + y * (x + 19.19f);
    x += d;
    y += d;
    return fract((x + y) * x);
  }
  int channel(int x, int y, int shift) const {
    x = std::clamp(x, 0, canvas.width() - 1);
    y = std::clamp(y, 0, canvas.height() - 1);
    return int(canvas.pixel(x, y) >> shift & 0xFF);
  }
  uint32_t at(int x, int y) const {
    const float s = std::clamp(strength, 0.0f, 1.0f);
    const float frame = std::floor(time * 30);
    const float seed = frame - 256 * std::floor(frame / 256); // the noise repeats every 256 frames
    const float px = float(x) + 0.5f, py = float(y) + 0.5f;
    const float line = std::floor(py / std::max(float(height) / 270, 1.0f));
    const float jitter = hash(line, seed) - 0.5f;
    const float e = std::clamp(1 - std::fabs(py / float(height) - fract(time * 0.06f)) / 0.05f, 0.0f, 1.0f);
    const float band = e * e * (3 - 2 * e);
    const float shift = (jitter * (0.6f + band * 14) + std::sin(py * 0.02f + time * 2) * 0.35f) * s;
    const float cw = float(canvas.width()), ch = float(canvas.height());
    const float tx = std::clamp(px * cw / float(width) + shift, 0.0f, cw - 0.001f);
    const float ty = std::clamp(py * ch / float(height), 0.0f, ch - 0.001f);
    const float bleed = 1.2f * s;
    const int row = int(ty);
    float rgb[3];
    rgb[0] = float(channel(int(std::clamp(tx + bleed, 0.0f, cw - 0.001f)), row, 16)) / 255;
    rgb[2] = float(channel(int(std::clamp(tx - bleed, 0.0f, cw - 0.001f)), row, 0)) / 255;
    const float u = tx - 0.5f, v = ty - 0.5f;
    const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
    const float fx = u - float(x0), fy = v - float(y0);
    auto g = [&](int cx, int cy) { return float(channel(cx, cy, 8)) / 255; };
    const float top = g(x0, y0) + (g(x0 + 1, y0) - g(x0, y0)) * fx;
    const float bottom = g(x0, y0 + 1) + (g(x0 + 1, y0 + 1) - g(x0, y0 + 1)) * fx;
    rgb[1] = top + (bottom - top) * fy;
    const float grain = hash(px + seed * 7, py + seed * 13) - 0.5f;
    const float flicker = 1 - 0.04f * s * fract(frame * 0.618f);
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
      const float value = std::clamp((rgb[c] + grain * (0.12f + band * 0.5f) * s) * flicker, 0.0f, 1.0f);
      out = out << 8 | uint32_t(std::lround(value * 255));
    }
    return out;
  }
};

} // namespace

TEST_F(Kit2dGl, TapeLookMatchesItsDescriptionWithinTwoLevels) {
  // A canvas of varied colours with hard edges, at a fixed time and strength, in and out of the
  // tracking band, at two sizes, an hour into the tape (where the noise must not have frozen), and
  // on narrow drawables as tall as the per-row shader takes and taller (the general shader); an RGB
  // difference of more than 2 levels anywhere fails.
  PixelCanvas canvas(40, 20, 0xFF000000u);
  uint32_t state = 12345;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      state = state * 1664525u + 1013904223u;
      canvas.set(x, y, (x / 3 + y / 2) % 3 == 0 ? 0xFF000000u | (state >> 8) : 0xFF101010u);
    }
  struct Case {
    int width, height;
    float strength, time;
  };
  for (const Case& c : {Case{160, 80, 0.6f, 1.3f}, Case{160, 80, 1.0f, 4.9f}, Case{320, 160, 0.25f, 7.7f},
                        Case{320, 160, 0.8f, 12.05f}, Case{160, 80, 0.6f, 3600.4f}, Case{6, 4096, 0.7f, 2.6f},
                        Case{6, 4200, 0.7f, 2.6f}}) {
    PixelPresenter presenter(device, PixelPresenter::makePipeline(device));
    auto t = target(c.width, c.height);
    const PixelPresentStyle tape{PixelPresentStyle::ModeA::fill, PixelPresentStyle::ModeB::tape, {0, 0, 0}, c.strength};
    auto px = render(*t, {0, 0, 0, 1}, [&](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& cb) {
      presenter.present(canvas, tape, c.time, pass, cb);
    });
    const TapeReference reference{canvas, c.strength, c.time, c.width, c.height};
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const BGRA got = at(px, c.width, x, y);
        const uint32_t want = reference.at(x, y);
        const int d = std::max({std::abs(got.r - int(want >> 16 & 0xFF)), std::abs(got.g - int(want >> 8 & 0xFF)),
                                std::abs(got.b - int(want & 0xFF))});
        if (d > worst) worst = d, wx = x, wy = y;
      }
    EXPECT_LE(worst, 2) << c.width << "x" << c.height << " strength " << c.strength << " time " << c.time
                        << ": worst at " << wx << ", " << wy;
  }
}
