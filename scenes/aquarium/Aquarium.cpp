/*
 * Builds and advances the tank model. The constructor scatters fish, bubbles and plants from one
 * seeded random source. update() runs step() at a fixed 1/60 s through the FixedStep clock.
 * build() turns the current state into one quad list per layer, in pixels. In scene units x spans
 * about ±aspect, and y runs from −1 at the top to 1 at the bottom. The viewport set by resize() or
 * setViewport() scales both to pixels. step() draws from the same random source as setup, so a
 * seed and a count of steps give the same tank.
 */
#include "scenes/aquarium/Aquarium.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

// Each preset is, in declared order, the top and bottom colours of the background gradient and the
// haze that far fish fade towards.
const Aquarium::Water kReef{{0.1f, 0.55f, 0.78f}, {0.02f, 0.13f, 0.28f}, {0.08f, 0.36f, 0.55f}};
const Aquarium::Water kDeep{{0.04f, 0.22f, 0.45f}, {0.01f, 0.04f, 0.12f}, {0.03f, 0.12f, 0.28f}};
const Aquarium::Water kLagoon{{0.2f, 0.6f, 0.55f}, {0.03f, 0.18f, 0.16f}, {0.12f, 0.38f, 0.34f}};

// Each step moves everything by this fixed interval, the same 1/60 s as clock_, so the motion does
// not depend on the frame rate.
constexpr float kDt = 1.0f / 60;
constexpr float kPi = 3.1415925f;

// sin of an angle that grows with the scene's time, taken in double so that days of running keep
// the motion smooth.
float dsin(double a) { return float(std::sin(std::fmod(a, 2 * M_PI))); }

} // namespace

// The presets are namespace-level constants, so the pointer the constructor keeps in water_ stays
// valid for the program's life.
const Aquarium::Water& Aquarium::Water::named(const std::string& id) {
  if (id == "deep") return kDeep;
  if (id == "lagoon") return kLagoon;
  return kReef;
}

// Each entry holds body, belly and fin colours, an optional stripe colour and a shape from 0 to 2.
// The index is the fish's species and also its row in the atlas: build() uses species / 5 as the
// top v.
const std::array<Aquarium::Species, 5>& Aquarium::species() {
  static const std::array<Species, 5> all{{
      {{1.0f, 0.48f, 0.1f}, {1.0f, 0.62f, 0.25f}, {0.95f, 0.4f, 0.08f}, RGB{1, 1, 1}, 0},
      {{0.15f, 0.35f, 0.95f}, {0.3f, 0.55f, 1.0f}, {1.0f, 0.85f, 0.1f}, std::nullopt, 1},
      {{1.0f, 0.88f, 0.1f}, {1.0f, 0.95f, 0.5f}, {0.98f, 0.82f, 0.05f}, std::nullopt, 2},
      {{0.92f, 0.92f, 0.92f}, {1, 1, 1}, {0.85f, 0.85f, 0.85f}, RGB{0.1f, 0.1f, 0.1f}, 2},
      {{0.55f, 0.75f, 0.85f}, {0.85f, 0.92f, 0.95f}, {0.9f, 0.2f, 0.3f}, RGB{0.1f, 0.8f, 1.0f}, 0},
  }};
  return all;
}

Aquarium::Config Aquarium::Config::from(const engine::SceneSettings& settings) {
  Config c;
  // The value is clamped before it is narrowed to int, so an extreme setting cannot overflow. For
  // example, 20000 gives 10000 fish and −3 gives none.
  c.fish = int(std::clamp<int64_t>(settings.integer("fish"), 0, 10000));
  c.bubbles = settings.boolean("bubbles");
  c.rays = settings.boolean("rays");
  c.water = settings.choice("water");
  return c;
}

Aquarium::Aquarium(const Config& config, uint64_t seed)
    : config_(config), water_(&Water::named(config.water)), random_(seed) {
  engine::SceneRandom& r = random_;
  fish_.reserve(size_t(std::max(config_.fish, 0)));
  // build() fills order_ with one pointer per fish, so reserving the same capacity spares build()
  // from allocating.
  order_.reserve(fish_.capacity());
  for (int i = 0; i < config_.fish; ++i) {
    Fish f;
    f.species = int(r.integer(5));
    f.p[0] = r.range(-1.6f, 1.6f);
    f.p[1] = r.range(-0.6f, 0.5f);
    f.p[2] = r.range(0, 1);
    // Species 4 swims 1.3 times faster and gets a 0.06 height factor against 0.12 for the others.
    f.speed = r.range(0.12f, 0.25f) * (f.species == 4 ? 1.3f : 1);
    f.dir = r.unit() < 0.5 ? 1 : -1;
    f.turn = 1;
    f.phase = r.range(0, 6.28f);
    f.size = r.range(0.8f, 1.25f) * (f.species == 4 ? 0.06f : 0.12f);
    fish_.push_back(f);
  }
  for (int i = 0; i < bubbleCount; ++i) {
    Bubble b;
    b.p[0] = r.range(-1.7f, 1.7f);
    // Bubbles start anywhere from y −1 to 1, so the column is already full on the first frame.
    b.p[1] = 2 * float(r.unit()) - 1;
    b.r = r.range(0.004f, 0.012f);
    b.wobble = r.range(0, 6.28f);
    bubbles_.push_back(b);
  }
  for (int i = 0; i < plantCount; ++i) {
    Plant p;
    p.x = r.range(-1.7f, 1.7f);
    p.height = r.range(0.25f, 0.6f);
    p.width = r.range(0.05f, 0.1f);
    if (r.unit() < 0.3)
      p.hue = {0.75f, 0.3f, 0.35f};
    else
      p.hue = {0.2f, r.range(0.55f, 0.75f), 0.25f};
    p.phase = r.range(0, 6.28f);
    plants_.push_back(p);
  }
}

void Aquarium::resize(float width, float height, float scale) {
  // Each side is floored at 1 point so a zero size cannot divide by zero. For example, 1440×900 at
  // scale 2 gives aspect 1.6 and a viewport of 2880×1800.
  aspect_ = std::max(width, 1.0f) / std::max(height, 1.0f);
  viewport_[0] = width * scale;
  viewport_[1] = height * scale;
}

void Aquarium::setViewport(float W, float H) {
  viewport_[0] = W;
  viewport_[1] = H;
  aspect_ = W / std::max(H, 1.0f);
  // A zero or NaN width makes the aspect non-positive or non-finite; it then falls back to 1 so
  // pixel() and build() never divide by it.
  if (!(aspect_ > 0) || !std::isfinite(aspect_)) aspect_ = 1;
}

void Aquarium::update(double dt) {
  // clock_ decides how many whole steps dt is worth. The lambda ignores the step length because
  // step() always advances 1/60 s.
  clock_.advance(dt, [this](double) { step(); });
}

void Aquarium::reverse(Fish& f) {
  f.dir = -f.dir;
  // Restarting turn at 0 begins the turn: step() adds 1.5 × kDt per step, so a reversal lasts 40
  // steps, or two thirds of a second.
  f.turn = 0;
}

void Aquarium::step() {
  time_ += 1.0 / 60;
  const float bound = aspect_ + 0.25f;
  for (Fish& f : fish_) {
    if (f.turn < 1) f.turn = std::min(f.turn + 1.5f * kDt, 1.0f);
    // While turning, a fish moves at 30% of its speed.
    const float k = f.turn < 1 ? 0.3f : 1;
    f.p[0] += f.dir * f.speed * kDt * k;
    f.p[1] += dsin(f.phase + 0.6 * time_) * 0.02f * kDt;
    f.phase += 1.0 / 60;
    // The edge test only counts when the fish is heading outwards, so a fish that has just turned
    // outside the bound is not flipped back next step. A random turn has a chance of 0.02 × kDt
    // per step, about once per 50 s on average, and only for a fish not already turning.
    if ((f.dir > 0 && f.p[0] > bound) || (f.dir < 0 && f.p[0] < -bound))
      reverse(f);
    else if (f.turn >= 1 && random_.unit() < double(0.02f * kDt))
      reverse(f);
  }
  for (Bubble& b : bubbles_) {
    // Bigger bubbles rise faster. For example, r = 0.01 rises 0.2 units per second.
    b.p[1] -= (b.r * 8 + 0.12f) * kDt;
    b.wobble += 3.0 / 60;
    // A bubble above −1.1 has left the top. It respawns near the sand, at an x within the current
    // ±aspect.
    if (b.p[1] < -1.1f) {
      b.p[0] = 2 * aspect_ * float(random_.unit()) - aspect_;
      b.p[1] = 0.85f;
    }
  }
}

std::array<float, 2> Aquarium::pixel(float x, float y) const {
  // Dividing x by the aspect maps ±aspect to the two edges. For example, aspect 1.6 and width 1920
  // put x 0.8 at pixel (0.5 + 1) × 960 = 1440.
  return {(x / aspect_ + 1) * viewport_[0] / 2, (y + 1) * viewport_[1] / 2};
}

int Aquarium::animationFrame(const Fish& fish) {
  const double a = (10.0 * double(fish.speed) + 3) * fish.phase;
  // This is a modulo 4 that stays non-negative for a above −4. For example, speed 0.2 and phase 1
  // give a = 5, then r = 5, then frame 1. Faster fish cycle their frames faster.
  const double r = a - std::trunc(a / 4) * 4 + 4;
  return int(int64_t(r) % 4);
}

void Aquarium::build(Frame& frame) const {
  frame.background.clear();
  frame.rays.clear();
  frame.plants.clear();
  frame.fish.clear();
  frame.bubbles.clear();
  const float W = viewport_[0], H = viewport_[1];
  const double t = time_;
  const engine::Float4 white{1, 1, 1, 1};

  // The 16:9 picture covers the target, cropped on the long side.
  float bw = W, bh = W / (16.0f / 9);
  // Cover-crop: with a 1000×1000 target, bh = 562.5 is too short. The picture becomes 1777.8×1000,
  // and its x offset is −388.9.
  if (bh < H) bw = H * 16.0f / 9, bh = H;
  frame.background.push_back({{(W - bw) / 2, (H - bh) / 2, bw, bh}, engine::SpriteQuad::fullUV, white, {0, 0, 0, 0}});

  if (config_.rays)
    for (int i = 0; i < 7; ++i) {
      const float fi = float(i);
      const float left = W * (fi / 6 * 1.2f - 0.1f + 0.05f * dsin(0.07 * t + i)) - 0.035f * W;
      frame.rays.push_back({{left, -0.15f * H, 0.07f * W, 1.1f * H},
                            engine::SpriteQuad::fullUV,
                            {0.8f, 0.95f, 1.0f, 0.05f + 0.04f * dsin(0.5 * t + 1.7 * i)},
                            {0.25f + 0.05f * dsin(0.05 * t + i), 0, 0, 0}});
    }

  for (const Plant& p : plants_) {
    const float bx = W * (p.x / aspect_ + 1) / 2, by = 0.89f * H;
    const float w = p.width * H / 2, h = p.height * H / 2;
    for (int j = 0; j < 3; ++j) {
      // The three blades fan out at −0.25, 0 and 0.25 radians, plus a sway. Each blade's centre
      // lies half its height along that angle from the base, and the angle is also passed in the
      // quad's extra value.
      const float a = float(j - 1) / 4 + 0.12f * dsin(0.8 * t + p.phase + j);
      const float cx = bx + h / 2 * std::sin(a), cy = by - h / 2 * std::cos(a);
      const float k = 0.7f + 0.15f * float(j);
      // The leaf spans texels 12.8 to 51.2 of the blade's 64: the quad keeps texels 12 to 52 and
      // leaves out the empty sides (same picture, less to fill).
      const float side = bladeInk * w;
      frame.plants.push_back({{cx - side / 2, cy - h / 2, side, h},
                              {0.5f - bladeInk / 2, 0, 0.5f + bladeInk / 2, 1},
                              {p.hue[0] * k, p.hue[1] * k, p.hue[2] * k, 1},
                              {a, 0, 0, 0}});
    }
  }

  order_.clear();
  for (const Fish& f : fish_) order_.push_back(&f);
  // The list is sorted far to near so near fish paint over far ones. The stable sort keeps fish of
  // equal depth in vector order, so their overlap does not flicker.
  std::stable_sort(order_.begin(), order_.end(), [](const Fish* a, const Fish* b) { return a->p[2] > b->p[2]; });
  const RGB& haze = water_->haze;
  for (const Fish* f : order_) {
    const int fr = animationFrame(*f);
    // The width follows |cos(π·turn)|: it shrinks to nothing at the halfway point and grows back,
    // and the mirroring switches there. The width is floored at 5% so the quad never collapses.
    const float c = f->turn < 1 ? std::abs(std::cos(kPi * f->turn)) : 1;
    // reverse() has already flipped dir. So for the first half of a turn, the fish still faces its
    // old way: a fish that was heading +x has dir −1 and stays unmirrored until turn reaches 0.5.
    const bool unmirrored = (f->turn >= 0.5f && f->dir > 0) || (f->turn < 0.5f && f->dir < 0);
    const float z = f->p[2];
    // Depth shrinks a fish to 0.45 of its size at z = 1, and pulls its x towards the centre by 0.7
    // + 0.3 × ds.
    const float ds = 1 - 0.55f * z, h = ds * f->size * H;
    const float cx = W * ((0.7f + 0.3f * ds) * f->p[0] / aspect_ + 1) / 2, cy = H * (f->p[1] + 1) / 2;
    // The atlas has 4 frame columns and 5 species rows. Swapping uL and uR mirrors the fish to
    // face −x.
    float uL = float(fr) / 4, uR = uL + 0.25f;
    if (!unmirrored) std::swap(uL, uR);
    const float vT = float(f->species) / 5, vB = vT + 1.0f / 5;
    // The colour is white blended towards the haze by z/2, so the farthest fish are half haze.
    frame.fish.push_back({{cx - c * h, cy - 0.625f * h, 2 * h * std::max(c, 0.05f), 1.25f * h},
                          {uL, vT, uR, vB},
                          {1 - z / 2 + haze[0] * z / 2, 1 - z / 2 + haze[1] * z / 2, 1 - z / 2 + haze[2] * z / 2, 1},
                          {0, 0, 0, 0}});
  }

  if (config_.bubbles)
    for (const Bubble& b : bubbles_) {
      const auto c = pixel(b.p[0] + 0.01f * dsin(b.wobble), b.p[1]);
      const float rp = b.r * H;
      frame.bubbles.push_back(
          {{c[0] - rp, c[1] - rp, 2 * rp, 2 * rp}, engine::SpriteQuad::fullUV, {0.85f, 0.95f, 1.0f, 0.55f}, {0, 0, 0, 0}});
    }
}

} // namespace noctivar::scenes
