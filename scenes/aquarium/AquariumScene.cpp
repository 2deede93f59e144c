/*
 * Draws the aquarium model on the GPU. With a device, the constructor paints the fish atlas, plant
 * blade and background into bitmaps and uploads them as textures. Each render() then sizes the
 * model to the target, has it build the frame's quad lists, and draws them in layers (background,
 * rays, plants, fish, bubbles) through one sprite batch. The background is the costly layer. When
 * the target size allows, a target-sized copy of it (backdrop_) is painted once per size. It is
 * then either copied straight into the target or drawn as one opaque quad, with the textured
 * background quad as the last fallback.
 */
#include "scenes/aquarium/AquariumScene.h"

#include "engine/MetalSupport.h"
#include "engine/TextureFactory.h"
#include "engine/gfx2d/Painter.h"

#include <cmath>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

namespace {

// The colour is opaque; model colours carry no alpha.
platform::RGBA color(const Aquarium::RGB& c) { return {c[0], c[1], c[2], 1}; }

// One fish facing +x in a Wc × Hc cell whose top left is the painter's origin.
void paintFish(gfx2d::Painter& p, const Aquarium::Species& s, int frame) {
  // The cell size matches the atlas layout: 4 frames of 256 across and 5 species of 160 down make
  // the 1024×800 bitmap.
  const double Wc = 256, Hc = 160;
  // The shape sets the body's half-height: 41.6 for shape 0 up to 67.2 for shape 2, which also
  // gets taller fins.
  const double hh = Hc * (s.shape == 0 ? 0.26 : s.shape == 1 ? 0.32 : 0.42);
  const platform::Rect B{0.2 * Wc, Hc / 2 - hh, 0.62 * Wc, 2 * hh};
  const double dorsal = s.shape == 2 ? 0.3 * Hc : 0.16 * Hc;
  const double ventral = s.shape == 2 ? 0.26 * Hc : 0.12 * Hc;
  // Over the four frames the tail swings to 0, 0.35, 0 and −0.35 radians.
  const double tailAngle = 0.35 * std::sin(2 * M_PI * frame / 4);

  // The tail and fins are filled first, all in the fin colour, so the body painted afterwards
  // covers their roots.
  p.setFillColor(color(s.fin));
  p.save();
  p.translate(B.minX() + 0.04 * Wc, Hc / 2);
  p.rotate(tailAngle);
  gfx2d::Path tail;
  tail.moveTo({0, 0});
  tail.lineTo({-0.2 * Wc, -0.3 * Hc});
  tail.quadTo({-0.12 * Wc, 0}, {-0.2 * Wc, 0.3 * Hc});
  tail.close();
  p.fillPath(tail);
  p.restore();

  gfx2d::Path top;
  top.moveTo({B.minX() + 0.25 * B.width, B.minY() + 0.04 * Hc});
  top.quadTo({B.midX() - 0.05 * Wc, B.minY() - dorsal}, {B.minX() + 0.75 * B.width, B.minY() + 0.06 * Hc});
  top.close();
  p.fillPath(top);
  gfx2d::Path bottom;
  bottom.moveTo({B.minX() + 0.35 * B.width, B.maxY() - 0.04 * Hc});
  bottom.quadTo({B.midX(), B.maxY() + ventral}, {B.minX() + 0.7 * B.width, B.maxY() - 0.05 * Hc});
  bottom.close();
  p.fillPath(bottom);

  p.save();
  gfx2d::Path body;
  body.addEllipse(B);
  // Clipping to the body ellipse keeps the gradient and stripes inside the outline. The restore
  // below lifts the clip before the eye is drawn.
  p.clip(body);
  p.drawLinearGradient({{0, color(s.body)}, {0.45, color(s.body)}, {1, color(s.belly)}}, {0, B.minY()},
                       {0, B.maxY()});
  if (s.stripes) {
    p.setFillColor(color(*s.stripes));
    // Stripes follow shape and colour. White on shape 0 gives three vertical bands, another colour
    // on shape 0 gives one long horizontal band, and other shapes get two vertical bands.
    const bool white = *s.stripes == Aquarium::RGB{1, 1, 1};
    if (s.shape == 0 && white) {
      for (double at : {0.28, 0.55, 0.82})
        p.fillRect({B.minX() + at * B.width - 0.025 * Wc, B.minY(), 0.05 * Wc, B.height});
    } else if (s.shape == 0) {
      p.fillRect({B.minX(), Hc / 2 - 0.035 * Hc, 0.85 * B.width, 0.07 * Hc});
    } else {
      for (double at : {0.35, 0.6}) p.fillRect({B.minX() + at * B.width, B.minY(), 0.035 * Wc, B.height});
    }
  }
  p.restore();

  // The eye sits towards +x, the head end, since every cell faces +x. The dark inner disc is the
  // eye inset by 0.018 × Hc on each side.
  const platform::Rect eye{B.maxX() - 0.2 * B.width, Hc / 2 - 0.45 * hh, 0.09 * Hc, 0.09 * Hc};
  p.setFillColor({1, 1, 1, 1});
  p.fillEllipse(eye);
  p.setFillColor(platform::RGBA::grey(0.05));
  p.fillEllipse(eye.insetBy(0.018 * Hc, 0.018 * Hc));
}

} // namespace

const engine::SceneDescriptor& AquariumScene::descriptor() {
  // The setting keys are the ones Config::from reads. The slider allows 3 to 40 fish, inside the
  // wider clamp there.
  static const engine::SceneDescriptor d{
      "aquarium",
      "Aquarium",
      "NOCTIVAR",
      "1.0",
      "A peaceful reef tank with tropical fish, swaying plants and drifting light.",
      {engine::playbackSpeedSpec(),
       {"fish", "Fish", SettingSpec::Kind::slider(3, 40, 1), SettingValue::number(16), std::nullopt},
       {"bubbles", "Bubbles", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"rays", "Light rays", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
       {"water", "Water",
        SettingSpec::Kind::choice({{"reef", "Tropical reef"}, {"deep", "Deep blue"}, {"lagoon", "Green lagoon"}}),
        SettingValue::choice("reef"), std::nullopt}},
      5};
  return d;
}

gfx2d::Bitmap AquariumScene::bladeBitmap() {
  gfx2d::Bitmap bitmap(64, 256);
  gfx2d::Painter p(bitmap);
  gfx2d::Path leaf;
  leaf.moveTo({32, 0});
  // The two curves reach x = 51.2 and 12.8 at mid-height, which gives the 40-of-64 texel span that
  // bladeInk keeps. The leaf is white so each plant quad's colour tints it.
  leaf.quadTo({70.4, 128}, {32, 256});
  leaf.quadTo({-6.4, 128}, {32, 0});
  leaf.close();
  p.setFillColor({1, 1, 1, 1});
  p.fillPath(leaf);
  return bitmap;
}

gfx2d::Bitmap AquariumScene::fishAtlasBitmap() {
  gfx2d::Bitmap bitmap(1024, 800);
  gfx2d::Painter p(bitmap);
  const auto& all = Aquarium::species();
  for (size_t s = 0; s < all.size(); ++s)
    for (int f = 0; f < 4; ++f) {
      p.save();
      // The clip keeps each fish inside its cell, so fins or tail cannot spill into a neighbouring
      // frame or species.
      p.clipToRect({f * 256.0, s * 160.0, 256, 160});
      p.translate(f * 256.0, s * 160.0);
      paintFish(p, all[s], f);
      p.restore();
    }
  return bitmap;
}

std::vector<AquariumScene::Dune> AquariumScene::sandOutline(double w, double h, engine::SceneRandom& r) {
  // Counted, not stepped while x1 < w: a stepped x can fall short of w by rounding and add a ninth.
  std::vector<Dune> dunes;
  for (int i = 0; i < 8; ++i) {
    const double x0 = w / 8 * i, x1 = i == 7 ? w : w / 8 * (i + 1);
    // The end is drawn before the control for each dune, so the order of values taken from r stays
    // fixed. Dune ends lie between 0.82h and 0.87h, control points between 0.8h and 0.84h.
    const double end = h * (0.82 + r.range(0, 0.05f));
    const double control = h * (0.8 + r.range(0, 0.04f));
    dunes.push_back({(x0 + x1) / 2, control, x1, end});
  }
  return dunes;
}

gfx2d::Bitmap AquariumScene::backgroundBitmap(const Aquarium::Water& water, uint64_t seed) {
  const double w = 1600, h = 900;
  gfx2d::Bitmap bitmap(1600, 900);
  gfx2d::Painter p(bitmap);
  // The random source is derived from the scene seed, so a given seed and water always paint the
  // same picture.
  engine::SceneRandom r(seed ^ 0xA0A0);
  p.drawLinearGradient({{0, color(water.top)}, {1, color(water.bottom)}}, {0, 0}, {0, h});

  // The sand's upper edge: eight gentle dunes across the width.
  gfx2d::Path sand;
  sand.moveTo({0, h});
  // The outline starts at the bottom left and rises to 0.84h, then runs along the dunes to the
  // right edge and back down.
  sand.lineTo({0, 0.84 * h});
  for (const Dune& d : sandOutline(w, h, r)) sand.quadTo({d.controlX, d.controlY}, {d.endX, d.endY});
  sand.lineTo({w, h});
  sand.close();
  p.save();
  p.clip(sand);
  p.drawLinearGradient({{0, {0.78, 0.72, 0.55, 1}}, {1, {0.45, 0.42, 0.35, 1}}}, {0, 0.8 * h}, {0, h}, true, true);
  const float f = float(0.8 * h), fh = float(h);
  // The 2500 specks, half light and half dark at 8% alpha, give the sand grain. The clip keeps
  // them below the dune line.
  for (int i = 0; i < 2500; ++i) {
    const float x = float(w) * float(r.unit());
    const float y = f + (fh - f) * float(r.unit());
    const bool light = r.unit() < 0.5;
    p.setFillColor(light ? platform::RGBA::grey(1, 0.08) : platform::RGBA::grey(0, 0.08));
    p.fillRect({x, y, 2, 2});
  }
  p.restore();

  for (int i = 0; i < 5; ++i) {
    const double rw = w * r.range(0.08f, 0.2f);
    const double rh = rw * r.range(0.4f, 0.7f);
    const double cx = w * float(r.unit());
    // Each rock is an ellipse sitting on the sand at 0.86h, with 60% of its height above that
    // line.
    const platform::Rect rock{cx - rw / 2, 0.86 * h - 0.6 * rh, rw, rh};
    gfx2d::Path outline;
    outline.addEllipse(rock);
    p.save();
    p.clip(outline);
    p.drawLinearGradient({{0, platform::RGBA::grey(0.5)}, {1, platform::RGBA::grey(0.18)}}, {rock.minX(), rock.minY()},
                         {rock.maxX(), rock.maxY()}, true, true);
    p.restore();
  }
  // A white haze fades out over the top 40%, lighting the surface.
  p.drawLinearGradient({{0, platform::RGBA::grey(1, 0.12)}, {1, platform::RGBA::grey(1, 0)}}, {0, 0}, {0, 0.4 * h});
  return bitmap;
}

AquariumScene::AquariumScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : tank_(Aquarium::Config::from(settings), seed), device_(device), batch_(device, 1),
      glow_(engine::TextureFactory::radialGlow(device, 128)) {
  if (device) {
    fishAtlas_ = engine::TextureFactory::texture(device, fishAtlasBitmap());
    blade_ = engine::TextureFactory::texture(device, bladeBitmap());
    // The CPU picture is kept so the backdrop can be repainted whenever the target size changes.
    backgroundPicture_ = backgroundBitmap(tank_.water(), seed);
    background_ = engine::TextureFactory::texture(device, backgroundPicture_);
    // The backdrop covers every pixel, so this pipeline draws opaque with no blending.
    backdropPipeline_ = engine::MetalSupport::pipeline(device, "sprite_vertex", "sprite_opaque_fragment", 1, false,
                                                       engine::MetalSupport::Blending::none, "aquarium-backdrop");
  }
}

bool AquariumScene::paintBackdrop(float W, float H) {
  const int w = int(W), h = int(H);
  // Returning false sends the caller to its fallback. That happens for a size that is not a whole
  // number of pixels, is empty, or exceeds maxBackdropPixels, or when there is no pipeline or
  // picture.
  if (!backdropPipeline_ || backgroundPicture_.isEmpty() || w < 1 || h < 1 || float(w) != W || float(h) != H ||
      int64_t(w) * h > maxBackdropPixels)
    return false;
  // The backdrop is repainted only when the size changes. The size is zeroed first so a failed
  // upload cannot leave a stale size that matches next time.
  if (backdropSize_ != std::array<int, 2>{w, h}) {
    backdrop_.reset();
    backdropSize_ = {0, 0};
    gfx2d::Bitmap picture(w, h);
    {
      gfx2d::Painter p(picture);
      // The backdrop reuses the cover-crop rect of frame_.background, so build() must already have
      // run for this frame; at(0) throws if the list is empty.
      const engine::Float4 r = frame_.background.at(0).rect;
      p.drawImage(backgroundPicture_, {r.x, r.y, r.z, r.w});
    }
    backdrop_ = engine::TextureFactory::texture(device_, picture);
    if (!backdrop_) return false;
    backdropSize_ = {w, h};
  }
  return true;
}

bool AquariumScene::drawBackdrop(gpu::RenderCommandEncoder& encoder, float W, float H) {
  if (!paintBackdrop(W, H)) return false;
  const engine::SpriteQuad quad{{0, 0, W, H}, engine::SpriteQuad::fullUV, {1, 1, 1, 1}, {0, 0, 0, 0}};
  auto upload = batch_.buffers().upload(std::span<const engine::SpriteQuad>(&quad, 1));
  if (!upload) return false;
  const float viewport[2] = {W, H};
  encoder.setRenderPipelineState(*backdropPipeline_);
  encoder.setVertexBuffer(upload->buffer, upload->offset, 0);
  encoder.setVertexBytes(viewport, sizeof viewport, 1);
  // The texture has the target's pixel size, so nearest sampling maps each texel to one pixel.
  encoder.setFragmentTexture(backdrop_.get(), 0, {.filter = gpu::SamplerFilter::nearest});
  encoder.drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, 1);
  return true;
}

void AquariumScene::resize(platform::Size size, double scale) {
  tank_.resize(float(size.width), float(size.height), float(scale));
}

void AquariumScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  auto& color = pass.colorAttachments[0];
  gpu::Texture* target = color.texture;
  // With a target, its pixel size overrides the scaled size from resize().
  if (target) tank_.setViewport(float(target->width()), float(target->height()));
  color.loadAction = gpu::LoadAction::clear;
  tank_.build(frame_);
  const float W = tank_.viewportWidth(), H = tank_.viewportHeight();
  // A backdrop of the target's own size is copied in, which costs a tenth of drawing it; the pass
  // then keeps it instead of clearing.
  const bool copied = target && target->sampleCount() == 1 && color.storeAction == gpu::StoreAction::store &&
                      paintBackdrop(W, H) && backdrop_->width() == target->width() &&
                      backdrop_->height() == target->height() && commandBuffer.copyTexture(*backdrop_, *target);
  // A copy is edited so the caller's descriptor keeps its clear load action.
  gpu::RenderPassDescriptor rest = pass;
  // After a copy the pass must load, not clear, or it would wipe the copied backdrop.
  if (copied) rest.colorAttachments[0].loadAction = gpu::LoadAction::load;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(rest);
  if (!encoder) return;
  draws_ = 0;
  // Short-circuiting gives the background one draw at most: nothing if the copy succeeded, else
  // the backdrop quad, else the textured background quad. draws_ counts the layers whose draw
  // returned true.
  draws_ += copied || drawBackdrop(*encoder, W, H) ||
            batch_.draw(*encoder, frame_.background, false, background_.get(), W, H);
  // The rays and bubbles both use the radial glow texture made in the constructor.
  draws_ += batch_.draw(*encoder, frame_.rays, true, glow_.get(), W, H);
  draws_ += batch_.draw(*encoder, frame_.plants, false, blade_.get(), W, H);
  draws_ += batch_.draw(*encoder, frame_.fish, false, fishAtlas_.get(), W, H);
  draws_ += batch_.draw(*encoder, frame_.bubbles, true, glow_.get(), W, H);
  encoder->endEncoding();
}

} // namespace noctivar::scenes
