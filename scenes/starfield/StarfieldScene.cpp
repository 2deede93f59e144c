/*
 * Builds a field of stars from the scene's seed and moves each one toward the viewer in fixed time
 * steps, putting a fresh star at the far plane whenever one passes the near plane. Each frame,
 * render asks uniforms for the per-frame values and buildInstances for one record per star. It
 * then lays down the background, either by copying a cached backdrop texture or by drawing a
 * full-screen triangle. Last, it draws one instanced four-vertex strip per star with additive
 * blending. resize must run before the first frame for the aspect and pixel sizes to match the
 * target; until then the defaults are used.
 */
#include "scenes/starfield/StarfieldScene.h"

#include "engine/ColorMath.h"
#include "engine/MetalSupport.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

using engine::SettingSpec;
using engine::SettingValue;

namespace {

// Depth range of the field: stars are born at z 12 and replaced once they reach 0.05, and the near
// value also goes to the shaders.
constexpr float farPlane = 12.0f;
constexpr float nearPlane = 0.05f;

// A number slider setting with no trailing option, so the descriptor's list stays short.
SettingSpec slider(const char* key, const char* title, double min, double max, double step, double value,
                   std::optional<std::string> unit = std::nullopt) {
  return {key, title, SettingSpec::Kind::slider(min, max, step, std::move(unit)), SettingValue::number(value),
          std::nullopt};
}

// SceneRandom::unit narrowed to float for the star attributes.
float unitFloat(engine::SceneRandom& random) { return static_cast<float>(random.unit()); }

} // namespace

const engine::SceneDescriptor& StarfieldScene::descriptor() {
  // A function-local static, so every caller gets the same descriptor, built on the first call.
  static const engine::SceneDescriptor d{
      "starfield",
      "Starfield",
      "NOCTIVAR",
      "1.0",
      "A calm flight through deep space. Turn up the warp for streaks.",
      {
          engine::playbackSpeedSpec(),
          slider("density", "Density", 200, 6000, 100, 2200, "stars"),
          slider("speed", "Speed", 0.05, 3, 0.05, 0.6),
          slider("temperature", "Colour temperature", 3000, 12000, 100, 7200, "K"),
          slider("warp", "Warp", 0, 1, 0.05, 0.35),
          {"twinkle", "Twinkle", SettingSpec::Kind::toggle(), SettingValue::boolean(true), std::nullopt},
      },
      3,
  };
  return d;
}

StarfieldScene::StarfieldScene(gpu::Device* device, const engine::SceneSettings& settings, uint64_t seed)
    : random_(seed),
      speed_(static_cast<float>(settings.number("speed"))),
      warp_(static_cast<float>(settings.number("warp"))),
      twinkle_(settings.boolean("twinkle")),
      baseColor_(engine::ColorMath::kelvin(settings.number("temperature"))),
      attachments_(device, 1, false),
      buffers_(device, 4) {
  // Single-sample: a star's glow fades to nothing at its quad's edge, so the samples of four-times
  // multisampling would change a few levels of a few pixels at four times the rasteriser's work.
  if (device) {
    using engine::MetalSupport;
    pipeline_ = MetalSupport::pipeline(device, "stars_vertex", "stars_fragment", 1, false,
                                       MetalSupport::Blending::additive, "stars");
    bgPipeline_ = MetalSupport::pipeline(device, "stars_bg_vertex", "stars_bg_fragment", 1, false,
                                         MetalSupport::Blending::none, "stars-bg");
  }
  // A negative density gives an empty field, and anything above a million is capped. Both vectors
  // are reserved, so the per-frame rebuild of instances_ does not reallocate.
  const int64_t n = std::clamp<int64_t>(settings.integer("density"), 0, 1'000'000);
  stars_.reserve(static_cast<size_t>(n));
  instances_.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    Star s = makeStar();
    // The first field fills every depth; stars born later start at the far plane.
    s.position.z = unitFloat(random_) * 11.95f + 0.05f;
    stars_.push_back(s);
  }
}

StarfieldScene::Star StarfieldScene::makeStar() {
  Star s;
  // x and y lie in −1.6...1.6: a draw of 0.25 gives −0.8.
  s.position.x = unitFloat(random_) * 3.2f - 1.6f;
  s.position.y = unitFloat(random_) * 3.2f - 1.6f;
  s.position.z = farPlane;
  // A base of 0.05...1 raised to 2.2 makes most stars dim: a draw of 0.5 gives 0.525², which is
  // about 0.24, and a draw of 0 gives about 0.0014.
  s.brightness = std::pow(unitFloat(random_) * 0.95f + 0.05f, 2.2f);
  s.tint = unitFloat(random_) * 2.0f - 1.0f;
  s.phase = unitFloat(random_) * 6.2831855f;
  return s;
}

void StarfieldScene::resize(platform::Size size, double scale) {
  // Clamping both sides to at least 1 keeps a zero-sized view from dividing by zero or giving an
  // aspect of 0.
  aspect_ = static_cast<float>(std::max(size.width, 1.0) / std::max(size.height, 1.0));
  pixelSize_[0] = static_cast<float>(size.width * scale);
  pixelSize_[1] = static_cast<float>(size.height * scale);
  pointScale_ = static_cast<float>(scale);
}

void StarfieldScene::update(double dt) {
  // At speed 0.6 each 1/120 s step moves a star 0.011 closer, so a star needs about 1086 steps
  // (about 9 s) to cross from far to near.
  clock_.advance(dt, [this](double step) {
    const float dz = speed_ * 2.2f * static_cast<float>(step);
    for (Star& s : stars_) {
      s.position.z -= dz;
      // A replacement takes new x, y, brightness, tint and phase, and starts at farPlane.
      if (s.position.z <= nearPlane) s = makeStar();
    }
    time_ += step;
  });
}

StarUniforms StarfieldScene::uniforms() const {
  // The Kelvin colour is treated as sRGB and turned into linear values for the shaders.
  const engine::Float3 linear = engine::ColorMath::srgbToLinear(baseColor_);
  return StarUniforms{{pixelSize_[0], pixelSize_[1]},
                      aspect_,
                      pointScale_,
                      warp_ * speed_ * 0.9f + 0.02f,
                      static_cast<float>(std::fmod(time_, twinklePeriod)),
                      twinkle_ ? 1.0f : 0.0f,
                      nearPlane,
                      {linear.x, linear.y, linear.z, 1}};
}

void StarfieldScene::buildInstances() {
  instances_.clear();
  // Rebuilt from scratch each frame in the order of stars_.
  for (const Star& s : stars_)
    instances_.push_back({{s.position.x, s.position.y, s.position.z, s.brightness}, {s.tint, s.phase, 0, 0}});
}

gpu::Texture* StarfieldScene::backdrop(gpu::Texture& target, gpu::CommandBuffer& commandBuffer, const StarUniforms& u) {
  // backdropAspect_ starts at 0, so the first call always asks for a redraw.
  gpu::Texture* texture = backdrop_.get(*attachments_.device(), commandBuffer, target.width(), target.height(),
                                        backdropAspect_ != aspect_, *bgPipeline_, &u, sizeof u, "Starfield backdrop");
  // The aspect is recorded only on success, so a failed backdrop is asked for again next frame.
  if (texture) backdropAspect_ = aspect_;
  return texture;
}

void StarfieldScene::render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
  // Black, opaque clear colour for the pass.
  attachments_.configure(pass, {0, 0, 0, 1});
  if (!canDraw()) {
    commandBuffer.encodeClearOnly(pass); // never leave an earlier frame on the target
    return;
  }
  const StarUniforms u = uniforms();
  buildInstances();
  auto& color = pass.colorAttachments[0];
  gpu::Texture* target = color.texture;
  // The background is static per size: drawn once into a texture and copied in, which costs a
  // fraction of drawing it every frame. Either way it writes every pixel, so nothing is cleared.
  gpu::Texture* background = target && target->sampleCount() == 1 &&
                                     target->pixelFormat() == gpu::PixelFormat::bgra8Unorm &&
                                     color.storeAction == gpu::StoreAction::store
                                 ? backdrop(*target, commandBuffer, u)
                                 : nullptr;
  // A failed copy falls back to the drawn background. Loading is needed only when the copied
  // pixels must survive into the pass.
  const bool copied = background && commandBuffer.copyTexture(*background, *target);
  color.loadAction = copied ? gpu::LoadAction::load : gpu::LoadAction::dontCare;
  gpu::RenderCommandEncoder* encoder = commandBuffer.renderCommandEncoder(pass);
  // With no encoder nothing is drawn this frame.
  if (!encoder) return;
  encoder->setLabel("Starfield");
  if (!copied) {
    encoder->setRenderPipelineState(*bgPipeline_);
    encoder->setFragmentBytes(&u, sizeof u, 0);
    // Three vertices with no vertex buffer, covering the target.
    encoder->drawPrimitives(gpu::PrimitiveType::triangle, 0, 3);
  }
  // If the upload fails, the stars are skipped but encoding still ends.
  if (auto upload = buffers_.upload(instances_)) {
    encoder->setRenderPipelineState(*pipeline_);
    encoder->setVertexBuffer(upload->buffer, upload->offset, 0);
    encoder->setVertexBytes(&u, sizeof u, 1);
    // One four-vertex strip per star, instanced over every record.
    encoder->drawPrimitives(gpu::PrimitiveType::triangleStrip, 0, 4, static_cast<int>(instances_.size()));
  }
  encoder->endEncoding();
}

} // namespace noctivar::scenes
