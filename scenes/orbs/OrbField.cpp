#include "scenes/orbs/OrbField.h"

#include <algorithm>
#include <cmath>

namespace noctivar::scenes {

namespace {

const OrbField::Palette kAurora{{{{0.3f, 1, 0.7f}, {0.3f, 0.7f, 1}, {0.6f, 0.4f, 1}, {0.2f, 0.9f, 0.9f}}},
                                {0.01f, 0.025f, 0.04f}};
const OrbField::Palette kSunset{{{{1, 0.45f, 0.25f}, {1, 0.7f, 0.3f}, {0.9f, 0.3f, 0.5f}, {0.6f, 0.3f, 0.8f}}},
                                {0.06f, 0.02f, 0.05f}};
const OrbField::Palette kIce{{{{0.5f, 0.8f, 1}, {0.7f, 0.95f, 1}, {0.4f, 0.6f, 1}, {0.9f, 0.95f, 1}}},
                             {0.01f, 0.03f, 0.07f}};
const OrbField::Palette kCandy{{{{1, 0.4f, 0.7f}, {0.5f, 0.9f, 0.9f}, {1, 0.85f, 0.4f}, {0.7f, 0.5f, 1}}},
                               {0.04f, 0.02f, 0.06f}};

// sin/cos of a phase that grows with the scene's time: taken in double so that days of running keep
// the motion smooth.
float dsin(double a) { return float(std::sin(a)); }
float dcos(double a) { return float(std::cos(a)); }

} // namespace

const OrbField::Palette& OrbField::Palette::named(const std::string& id) {
  if (id == "sunset") return kSunset;
  if (id == "ice") return kIce;
  if (id == "candy") return kCandy;
  return kAurora;
}

OrbField::Config OrbField::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.count = int(std::clamp<int64_t>(settings.integer("count"), 0, 10000));
  c.glow = float(settings.number("glow"));
  c.drift = float(settings.number("drift"));
  c.palette = settings.choice("palette");
  return c;
}

OrbField::OrbField(const Config& config, uint64_t seed)
    : config_(config), palette_(&Palette::named(config.palette)), random_(seed) {
  for (float& phase : phases_) phase = 6.28f * float(random_.unit());
  const int count = std::max(config_.count, 0);
  orbs_.reserve(size_t(count));
  order_.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    Orb o{};
    o.p[0] = -1.6f + 3.2f * float(random_.unit());
    o.p[1] = -1 + 2 * float(random_.unit());
    o.p[2] = 0.6f + 3.4f * float(random_.unit());
    o.color = palette_->colors[size_t(random_.integer(4))];
    o.size = 0.08f + 0.18f * float(random_.unit());
    o.attractor = int(random_.integer(3));
    orbs_.push_back(o);
  }
}

void OrbField::update(double dt) {
  clock_.advance(dt, [this](double h) { tick(h); });
}

OrbField::Vec3 OrbField::attractor(int i) const {
  const double t = double(config_.drift) * time_;
  const double phi = phases_[size_t(std::clamp(i, 0, 2))];
  return {1.3f * dsin(0.13 * t + phi), 0.7f * dcos(0.17 * t + 1.7 * phi), 2.2f + 1.4f * dsin(0.11 * t + phi)};
}

float OrbField::circuitRadius(float size) { return std::max(0.7f + (size - 0.08f) * (1.4f / 0.18f), 0.1f); }

void OrbField::tick(double h) {
  time_ += h;
  const float d = config_.drift * float(h);
  const std::array<Vec3, 3> attractors{attractor(0), attractor(1), attractor(2)};
  const float damping = 1 - 0.35f * d;
  for (Orb& o : orbs_) {
    const Vec3& a = attractors[size_t(o.attractor)];
    const float dx = a[0] - o.p[0], dy = a[1] - o.p[1], dz = a[2] - o.p[2];
    // A constant swirl of 0.35 outgrows the damping (the orb spirals out and off the screen within
    // half a minute), so it fades as the orb speeds up in x-y, to half at the speed of a circuit of
    // the orb's own radius (the spring turns an orb at 0.5 rad/s): there swirl and damping balance
    // and the orb stays on that circuit. One radius for all and a common push from the wandering
    // attractor gathers an attractor's orbs into one clump that glows white; radii from 0.7 to 2.1,
    // wider for bigger orbs, keep them apart on circuits as wide as their first scatter.
    const float speed = 0.5f * circuitRadius(o.size);
    const float swirl = 0.35f / (1 + (o.v[0] * o.v[0] + o.v[1] * o.v[1]) / (speed * speed));
    o.v[0] += (0.25f * dx - swirl * dy) * d;
    o.v[1] += (0.25f * dy + swirl * dx) * d;
    o.v[2] += 0.25f * dz * d;
    for (int k = 0; k < 3; ++k) {
      o.v[k] *= damping;
      o.p[k] += o.v[k] * d;
    }
  }
}

void OrbField::quads(float W, float H, std::vector<engine::SpriteQuad>& out) const {
  out.clear();
  order_.clear();
  for (const Orb& o : orbs_) order_.push_back(&o);
  std::stable_sort(order_.begin(), order_.end(), [](const Orb* a, const Orb* b) { return a->p[2] > b->p[2]; });
  const float f = 0.9f * H;
  for (const Orb* o : order_) {
    const float z = o->p[2];
    if (!(z > 0.2f)) continue;
    const float near = std::max(1.2f - z, 0.0f);
    const float brightness = std::min((0.65f / (0.4f * z + 0.6f) + 0.35f) * config_.glow, 1.0f);
    const float alphaScale = z >= 0.9f ? 1 : 0.55f;
    const float s = (1.5f * near + 1) * f * (o->size / z);
    const float cx = 0.5f * f * o->p[0] / z + 0.5f * W, cy = -0.5f * f * o->p[1] / z + 0.5f * H;
    out.push_back({{cx - s, cy - s, 2 * s, 2 * s},
                   engine::SpriteQuad::fullUV,
                   {o->color[0], o->color[1], o->color[2], alphaScale * brightness},
                   {0, 0, 0, 0}});
  }
}

} // namespace noctivar::scenes
