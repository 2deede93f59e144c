/*
 * Runs a maze walker and paints its view. Construction builds the seeded textures and carves the
 * first maze. Each fixed step eases the current turn or move, picks the next action by the
 * right-hand rule, or runs the celebration that ends in a new maze. draw raycasts the walls,
 * rasterises the spinning octahedron against the wall depth, and blends towards white while
 * celebrating.
 */
#include "scenes/maze-3d/MazeWalk.h"

#include "scenes/shared/GridMaze.h"
#include "scenes/shared/RayMath.h"
#include "scenes/shared/TexGen.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace noctivar::scenes {

using engine::Float3;

namespace {

RayTexture texture(const std::function<uint32_t(int, int)>& texel) {
  RayTexture t{64, std::vector<uint32_t>(64 * 64)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t.pixels[size_t(y * 64 + x)] = texel(x, y);
  return t;
}

RayTexture wallTexture(const std::string& walls, int64_t s) {
  using engine::scaled;
  if (walls == "stone")
    return texture([s](int x, int y) {
      // Mortar lines fall every 16 rows and 21 columns. Each block takes one of three shades from
      // its block coordinates, plus per-texel noise.
      if (y % 16 == 0 || x % 21 == 0) return 0xFF3A3A3Eu;
      const int shade = ((x / 21 + 3 * (y / 16)) & 7) % 3;
      return scaled(0xFF8C8A86, 0.75f + 0.12f * float(shade) + 0.15f * TexGen::hash(x, y, s));
    });
  if (walls == "hedge")
    return texture([s](int x, int y) { return scaled(0xFF2F6B2F, 0.55f + 0.6f * TexGen::hash(x / 2, y / 2, s)); });
  // Any other value, including "brick", gets bricks.
  return TexGen::bricks(64, 0xFFA4472E, 0xFFC9B9A0, 8, s);
}

// A channel of the marker's colour: truncated and clamped to 0 ... 255.
uint32_t channel(float v) { return uint32_t(std::clamp(saturatingInt(v), 0, 255)); }

} // namespace

MazeWalk::Config MazeWalk::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.walk = float(settings.number("walk"));
  const std::string size = settings.choice("size");
  // Any size other than "small" or "large" gives 9 cells.
  c.mazeCells = size == "small" ? 6 : size == "large" ? 14 : 9;
  c.walls = settings.choice("walls");
  c.pixelated = settings.boolean("pixelated");
  return c;
}

MazeWalk::MazeWalk(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  // An all-wall 3 × 3 map stands until newMaze replaces it at the end of construction.
  map_ = {3, 3, std::vector<int>(9, 1), std::vector<int>(9, 0)};
  // Only the seed's low 16 bits vary the textures. The offsets +3 and +5 keep the floor and
  // ceiling noise apart from the walls' noise.
  const int64_t s = int64_t(seed & 0xFFFF);
  raycaster_.wallTextures = {wallTexture(config_.walls, s)};
  raycaster_.floorTextures = {texture([s](int x, int y) {
    const uint32_t tile = (x / 32 + y / 32) % 2 == 0 ? 0xFF5A5650 : 0xFF4A4743;
    return engine::scaled(tile, 0.9f + 0.2f * TexGen::hash(x, y, s + 3));
  })};
  raycaster_.ceilingTexture =
      texture([s](int x, int y) { return engine::scaled(0xFFD8D4CC, 0.85f + 0.15f * TexGen::hash(x / 4, y / 4, s + 5)); });
  raycaster_.fogColor = 0xFF0C0B0A;
  raycaster_.fogDistance = 7;
  newMaze();
}

void MazeWalk::newMaze() { startMaze(GridMaze::generate(config_.mazeCells, config_.mazeCells, 1, random_)); }

void MazeWalk::startMaze(RayMap map) {
  map_ = std::move(map);
  ++mazes_;
  dirty_ = true;
  cell_ = {1, 1};
  // The walker faces +x if the cell east of the start is open, otherwise +y.
  heading_ = open({2, 1}) ? 0 : 1;
  position_ = moveFrom_ = moveTo_ = {1.5f, 1.5f};
  angle_ = angleFrom_ = angleTo_ = float(heading_) * pi / 2;
  progress_ = 1;
  celebrate_ = 0;
  mazeTime_ = 0;
  // The goal floats over the cell whose route from the start is the longest (the first of equals).
  Int2 best{1, 1};
  size_t bestLength = 0;
  // Only odd coordinates are scanned. Cells with no route are skipped, so (1, 1) stays the goal if
  // none is reachable.
  for (int y = 1; y < map_.height; y += 2)
    for (int x = 1; x < map_.width; x += 2) {
      auto route = GridMaze::path(map_, {1, 1}, {x, y});
      if (route && route->size() > bestLength) {
        bestLength = route->size();
        best = {x, y};
      }
    }
  goal_ = {float(best.x) + 0.5f, float(best.y) + 0.5f};
}

void MazeWalk::update(double dt) {
  clock_.advance(dt, [&](double step) { this->step(float(step), step); });
}

void MazeWalk::step(float d, double seconds) {
  dirty_ = true;
  time_ += seconds;
  mazeTime_ += seconds;
  // The celebration spins the view at 6 rad/s, and after 1.8 s a new maze starts.
  if (celebrate_ > 0) {
    celebrate_ += d;
    angle_ += 6 * d;
    if (celebrate_ > 1.8f) newMaze();
    return;
  }
  progress_ = std::min(progress_ + d / actionDuration_, 1.0f);
  const float e = progress_ * progress_ * (3 - 2 * progress_);
  position_ = moveFrom_ + (moveTo_ - moveFrom_) * e;
  angle_ = angleFrom_ + (angleTo_ - angleFrom_) * e;
  if (progress_ >= 1) {
    // This check runs only between actions, at cell centres. Being within 0.6 of the goal, or
    // spending 300 s in one maze, starts the celebration; 0.001 just makes celebrate_ positive.
    const Float2 toGoal = position_ - goal_;
    if (std::sqrt(toGoal.x * toGoal.x + toGoal.y * toGoal.y) < 0.6f || mazeTime_ > 300)
      celebrate_ = 0.001f;
    else
      nextAction();
  }
}

void MazeWalk::nextAction() {
  const int right = (heading_ + 1) % 4;
  // Turning right only right after a move makes the next action a step forward rather than another
  // right turn in place. When blocked ahead and to the right, the walker turns left, so a dead end
  // takes two left turns.
  if (open(cell_ + dirs[size_t(right)]) && lastWasMove_)
    turn(right);
  else if (open(cell_ + dirs[size_t(heading_)]))
    move();
  else
    turn((heading_ + 3) % 4);
}

void MazeWalk::turn(int heading) {
  angleFrom_ = angle_;
  // A turn takes the short way round: heading 3 to 0 gives −3π/2, which becomes +π/2. angle_
  // itself is never wrapped.
  float delta = float(heading - heading_) * pi / 2;
  if (delta > pi) delta -= twoPi;
  if (delta < -pi) delta += twoPi;
  angleTo_ = angle_ + delta;
  heading_ = heading;
  moveFrom_ = moveTo_ = position_;
  // At the default walk of 1.2, a quarter turn takes 0.375 s and a one-cell move takes about 0.42
  // s.
  actionDuration_ = 0.45f / config_.walk;
  progress_ = 0;
  lastWasMove_ = false;
}

void MazeWalk::move() {
  cell_ = cell_ + dirs[size_t(heading_)];
  moveFrom_ = position_;
  moveTo_ = {float(cell_.x) + 0.5f, float(cell_.y) + 0.5f};
  angleFrom_ = angleTo_ = angle_;
  actionDuration_ = 0.5f / config_.walk;
  progress_ = 0;
  lastWasMove_ = true;
}

void MazeWalk::resize(double width, double height) {
  const double w = width > 1 ? width : 1, h = height > 1 ? height : 1; // also NaN
  const int rows = config_.pixelated ? 240 : 480;
  // The width follows the aspect, clamped between square and 3:1. Example 1920 × 1080 with the
  // pixel look: 426.7 rounds to 427 columns, not letterboxed. 1080 × 1920 gives 135, so the canvas
  // is 240 × 240 and letterboxed.
  const double columns = std::round(w / h * rows);
  const int canvasWidth = columns >= 3 * rows ? 3 * rows : columns > rows ? saturatingInt(columns) : rows;
  letterboxed_ = columns < rows || columns > 3 * rows;
  // An unchanged size neither reallocates the canvas nor forces a redraw.
  if (canvasWidth == canvas_.width() && rows == canvas_.height()) return;
  canvas_.resize(canvasWidth, rows, 0xFF000000);
  dirty_ = true;
}

float MazeWalk::markerAngle(double time) { return float(std::fmod(time * 1.3, 2 * std::numbers::pi)); }

void MazeWalk::draw() {
  if (!dirty_) return;
  dirty_ = false;
  const RayCamera cam = camera();
  // The walls go first, because they fill the per-column depth the marker is tested against.
  raycaster_.render(map_, cam, canvas_, 0, std::nullopt, {});
  drawPolyhedron(cam);
  if (celebrate_ > 0) {
    // Squaring makes the fade start slowly: at 0.9 s, k = 0.5 and the view is 25% white.
    const float k = std::min(celebrate_ / 1.8f, 1.0f);
    const float k2 = k * k;
    for (uint32_t& p : canvas_.pixels()) p = engine::mixed(p, 0xFFFFFFFF, k2);
  }
}

void MazeWalk::drawPolyhedron(const RayCamera& camera) {
  static constexpr std::array<Float3, 6> corners{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
  static constexpr std::array<std::array<int, 3>, 8> faces{
      {{0, 2, 4}, {4, 2, 1}, {1, 2, 5}, {5, 2, 0}, {4, 3, 0}, {1, 3, 4}, {5, 3, 1}, {0, 3, 5}}};
  // The rotation of angle time × 1.3 about the axis, as a unit quaternion (q, w).
  const float theta = markerAngle(time_);
  const Float3 q = engine::normalize(Float3{0.3f, 1.0f, 0.2f}) * std::sin(theta / 2);
  const float qw = std::cos(theta / 2);
  std::array<Float3, 6> v;
  for (size_t i = 0; i < 6; ++i) {
    const Float3 p = corners[i];
    const Float3 t = engine::cross(q, p) * 2;
    // This is the quaternion rotation p + 2w(q × p) + q × 2(q × p), scaled to 0.22 cells.
    v[i] = (p + t * qw + engine::cross(q, t)) * 0.22f;
  }

  const float W = float(canvas_.width()), H = float(canvas_.height());
  const Float2 dir{std::cos(camera.angle), std::sin(camera.angle)};
  const float tanHalf = std::tan(camera.fov / 2);
  const Float2 plane{-std::sin(camera.angle) * tanHalf, std::cos(camera.angle) * tanHalf};
  // invDet inverts the matrix of plane and direction. It turns map offsets into a sideways
  // coordinate and a depth along the view.
  const float invDet = 1 / (dir.y * plane.x - dir.x * plane.y);
  const float bob = float(std::sin(2 * time_) * 0.05);
  const Float3 light = engine::normalize(Float3{0.4f, 1.0f, -0.3f});

  std::array<Float3, 6> screen;
  for (size_t i = 0; i < 6; ++i) {
    // The marker's x and z lie on the map, and its y is height, bobbing by up to 0.05.
    const Float2 rel = Float2{goal_.x + v[i].x, goal_.y + v[i].z} - camera.position;
    const float depth = invDet * (plane.x * rel.y - plane.y * rel.x);
    const float sx = (W / 2) * (1 + invDet * (dir.y * rel.x - dir.x * rel.y) / depth);
    const float sy = H / 2 - (bob + v[i].y) * H / depth;
    screen[i] = {sx, sy, depth};
  }
  for (size_t f = 0; f < faces.size(); ++f) {
    const auto [ia, ib, ic] = faces[f];
    const Float3 &a = screen[size_t(ia)], &b = screen[size_t(ib)], &c = screen[size_t(ic)];
    // A face is skipped if any corner is less than 0.1 in front of the camera, which also drops a
    // marker behind the viewer.
    if (!(a.z > 0.1f && b.z > 0.1f && c.z > 0.1f)) continue;
    const Float3 n = engine::normalize(engine::cross(v[size_t(ib)] - v[size_t(ia)], v[size_t(ic)] - v[size_t(ia)]));
    // The normal comes from the rotated corners before projection, so the lighting follows the
    // spin. shade spans 0.45 to 1.2, and channel clamps the result to 255.
    const float shade = std::max(engine::dot(n, light), 0.0f) * 0.75f + 0.45f;
    const double hue = time_ * 0.05 + double(f) / 8;
    auto band = [&](double offset) { return channel(float(std::cos((hue + offset) * 6.283) * 0.5 + 0.5) * shade * 255); };
    // The three cosine bands, a third of a cycle apart, fill bits 16–23, 8–15 and 0–7. Faces are
    // painted in list order, so later faces overdraw earlier ones.
    fillTriangle(a, b, c, 0xFF000000u | band(0) << 16 | band(0.33) << 8 | band(0.66));
  }
}

void MazeWalk::fillTriangle(Float3 a, Float3 b, Float3 c, uint32_t color) {
  const float area = (b - a).x * (c - a).y - (b - a).y * (c - a).x;
  // Near-degenerate or NaN triangles are dropped.
  if (!(std::fabs(area) > 0.01f)) return;
  const int W = canvas_.width(), H = canvas_.height();
  const int x0 = std::max(saturatingInt(std::min({a.x, b.x, c.x})), 0);
  const int x1 = std::min(saturatingInt(std::max({a.x, b.x, c.x})), W - 1);
  const int y0 = std::max(saturatingInt(std::min({a.y, b.y, c.y})), 0);
  const int y1 = std::min(saturatingInt(std::max({a.y, b.y, c.y})), H - 1);
  if (x0 > x1 || y0 > y1) return;
  // The whole triangle uses one depth, the mean of its corners, compared with each column's wall
  // depth.
  const float z = (a.z + b.z + c.z) / 3;
  const std::vector<float>& depth = raycaster_.depth;
  uint32_t* pixels = canvas_.data();
  for (int y = y0; y <= y1; ++y) {
    const float py = float(y) + 0.5f;
    for (int x = x0; x <= x1; ++x) {
      if (size_t(x) >= depth.size() || !(z < depth[size_t(x)])) continue;
      const float px = float(x) + 0.5f;
      // Dividing by the signed area makes both weights non-negative inside the triangle for either
      // winding.
      const float w0 = ((c.y - py) * (b.x - px) - (b.y - py) * (c.x - px)) / area;
      const float w1 = ((a.y - py) * (c.x - px) - (c.y - py) * (a.x - px)) / area;
      if (w0 >= 0 && w1 >= 0 && 1 - w0 - w1 >= 0) pixels[size_t(y) * size_t(W) + size_t(x)] = color;
    }
  }
}

} // namespace noctivar::scenes
