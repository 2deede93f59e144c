/*
 * Runs a brick game that plays itself, in fixed 240 Hz steps. Each step moves the debris, steers
 * the paddle toward where the ball will land (shifted by an aim offset), moves and bounces the
 * ball, and clears at most one brick. The constructor and every cleared wall call newLevel, which
 * builds the 14 × 8 wall from a random layout and serves again. A ball that drops out serves again
 * at the same level. draw reduces the visible state to a numeric key and repaints the owned canvas
 * only when that key differs from the last painted one.
 */
#include "scenes/brick-breaker/BrickBreakerGame.h"

#include "engine/PixelCoordinate.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace noctivar::scenes {

using engine::pixelCoordinate;

namespace {
constexpr float halfPi = std::numbers::pi_v<float> / 2;
constexpr uint32_t ink = 0xFFF2F2F2;
} // namespace

const BrickBreakerGame::Palette& BrickBreakerGame::rainbow() {
  static const Palette p{0xFFE85D75, 0xFFF08A4B, 0xFFF2C14E, 0xFF8FD16A,
                         0xFF4FB3BF, 0xFF5C7AEA, 0xFF9B6DD6, 0xFFD46BB3};
  return p;
}

const BrickBreakerGame::Palette& BrickBreakerGame::neon() {
  static const Palette p{0xFFFF2E88, 0xFFFF7A00, 0xFFFFE600, 0xFF00FF85,
                         0xFF00D9FF, 0xFF8A5CFF, 0xFFFF2E88, 0xFF00FF85};
  return p;
}

const BrickBreakerGame::Palette& BrickBreakerGame::classic() {
  static const Palette p{0xFFC84848, 0xFFC66C3A, 0xFFB47A30, 0xFFA2A22A,
                         0xFF48A048, 0xFF4248C8, 0xFFC84848, 0xFFA2A22A};
  return p;
}

BrickBreakerGame::Config BrickBreakerGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.speed = float(settings.number("ballSpeed"));
  c.crt = float(settings.number("crt"));
  c.showParticles = settings.boolean("particles");
  const std::string palette = settings.choice("palette");
  // Any palette name other than "neon" or "classic" falls back to rainbow.
  c.palette = palette == "neon" ? neon() : palette == "classic" ? classic() : rainbow();
  return c;
}

bool BrickBreakerGame::layoutHas(int layout, int row, int column) {
  // Distance of the column from the wall's centre, which lies between columns 6 and 7: column 0
  // and column 13 both give 6.5.
  const float dx = std::abs(float(column) - 6.5f);
  switch (layout) {
  // A triangle widening downward: row 0 keeps only columns 6 and 7 (dx 0.5), and row 7 allows dx
  // up to 7.5, so every column.
  case 1: return dx <= float(row) + 0.5f;
  case 2: return row < 2 || (row + column) % 2 == 0;
  // A diamond: cell (row 0, column 0) sums to 6.5 + 3.5 = 10 and is empty, while (row 3, column 0)
  // sums to 6.5 + 0.5 = 7 and is kept.
  case 3: return dx + std::abs(float(row) - 3.5f) <= 7;
  default: return true;
  }
}

// Level 1 serves at 158, and from level 8 on the speed stays at 214.
float BrickBreakerGame::serveSpeed(int level) { return 150.0f + 8.0f * float(std::min(level, 8)); }

float BrickBreakerGame::foldLanding(float x) {
  // The ball's left edge runs from 2 to 315, which is a 313-wide band after removing the 2.
  // Reflection off both walls repeats every 626. For example, 400 folds to 626 − 400 = 226 and
  // returns 228, and −50 becomes 576 and then 50, returning 52.
  float m = std::fmod(x, 626.0f);
  if (m < 0) m += 626;
  if (m > 313) m = 626 - m;
  return m + 2;
}

BrickBreakerGame::BrickBreakerGame(const Config& config, uint64_t seed)
    : config_(config), random_(seed), canvas_(int(W), int(H), 0xFF000000) {
  // level_ starts at 0, so the first wall is level 1, and its layout and serve come from the seed.
  newLevel();
}

int BrickBreakerGame::bricksLeft() const {
  return int(std::count_if(bricks_.begin(), bricks_.end(), [](int v) { return v != 0; }));
}

void BrickBreakerGame::launch() {
  const float s = config_.speed * serveSpeed(level_);
  // The angle lies within ±0.6 rad of −π/2. Canvas y grows downward, so every serve leaves upward.
  const float a = float(random_.unit()) * 1.2f - 0.6f - halfPi;
  velocity_ = {std::cos(a) * s, std::sin(a) * s};
}

void BrickBreakerGame::newLevel() {
  ++level_;
  layout_ = int(random_.next() & 3);
  for (int b = 0; b < brickCols * brickRows; ++b) {
    const int r = b / brickCols, c = b % brickCols;
    // A brick's value is its row plus one (1 at the top to 8 at the bottom). Zero means no brick,
    // and value − 1 picks the palette colour.
    bricks_[size_t(b)] = layoutHas(layout_, r, c) ? r + 1 : 0;
  }
  ball_ = {paddle_, 180};
  launch();
  pause_ = 0.8f;
}

void BrickBreakerGame::newServe() {
  ball_ = {paddle_, 180};
  launch();
  pause_ = 0.6f;
}

void BrickBreakerGame::chooseAim() {
  // Counts the remaining bricks per column. The column with the most bricks becomes the target.
  std::array<int, brickCols> counts{};
  for (int b = 0; b < brickCols * brickRows; ++b)
    if (bricks_[size_t(b)] != 0) ++counts[size_t(b % brickCols)];
  // max_element returns the first maximum, so ties go to the leftmost column.
  const auto best = std::max_element(counts.begin(), counts.end()); // first of equals
  // 13 is the wall's left margin, so the target is the centre x of that column.
  const float target = (float(best - counts.begin()) + 0.5f) * brickW + 13;
  const float u = float(random_.unit());
  // Moving the paddle off the ball changes where the ball strikes it, and so the return angle. For
  // example, with the paddle at 160 and column 0 as the target (23.5), the offset is 12 (10.92
  // before clamping) ± 3. The ball then meets the paddle left of centre, so the next return goes
  // left.
  aimOffset_ = std::clamp((paddle_ - target) * 0.08f, -12.0f, 12.0f) + (u * 6 - 3);
}

void BrickBreakerGame::update(double dt) {
  // Each step the clock hands out both advances time_ and runs simulate with that length.
  clock_.advance(dt, [this](double step) {
    time_ += step;
    simulate(float(step));
  });
}

void BrickBreakerGame::simulate(float dt) {
  // Debris falls and fades.
  for (Particle& p : particles_) {
    p.v.y += 220 * dt;
    p.p.x += p.v.x * dt;
    p.p.y += p.v.y * dt;
    p.life -= dt;
  }
  std::erase_if(particles_, [](const Particle& p) { return p.life <= 0; });

  // The paddle drifts after a rising ball and meets a falling one where it will land.
  float target;
  // velocity_.y is positive in the else branch, so the division there is safe.
  if (velocity_.y <= 0) {
    // A rising ball pulls the paddle only 30% of the way from the centre (160) toward it.
    target = 160 + (ball_.x - 160) * 0.3f;
  } else {
    // Extends the straight path to paddleY, then subtracts 2 so that foldLanding can fold in the
    // wall bounces.
    const float x = ball_.x + (paddleY - ball_.y) / velocity_.y * velocity_.x - 2;
    target = foldLanding(x) + 1.5f;
  }
  // The paddle moves at most 260 px/s, scaled by the ball speed setting.
  const float reach = 260 * config_.speed * dt;
  const float want = target + aimOffset_;
  paddle_ += std::clamp(want - paddle_, -reach, reach);
  // Keeps the 30-wide paddle's centre between 15 and 305, so the paddle stays inside the 320
  // canvas.
  paddle_ = std::clamp(paddle_, 15.0f, 305.0f);

  // During a serve pause the paddle keeps steering and the ball rides on it at y 180.
  if (pause_ > 0) {
    pause_ -= dt;
    ball_ = {paddle_, 180};
    return;
  }

  ball_.x += velocity_.x * dt;
  ball_.y += velocity_.y * dt;
  if (ball_.x < 2) {
    ball_.x = 2;
    velocity_.x = std::abs(velocity_.x);
  }
  if (ball_.x > 315) {
    ball_.x = 315;
    velocity_.x = -std::abs(velocity_.x);
  }
  // The top wall sits below the score bar's divider at y 12. There is no bottom wall.
  if (ball_.y < 14) {
    ball_.y = 14;
    velocity_.y = std::abs(velocity_.y);
  }

  // The ball must be falling, with its 3-pixel bottom at or past the paddle top but its top still
  // above 189. Its centre must also lie within 17 of the paddle centre (half the width plus 2).
  if (velocity_.y > 0 && ball_.y < 189 && ball_.y + 3 >= paddleY && std::abs(ball_.x + 1.5f - paddle_) <= 17) {
    // The hit offset becomes an angle from vertical, up to ±1 rad. A dead-centre hit returns
    // straight up.
    const float t = std::clamp((ball_.x + 1.5f - paddle_) / 15, -1.0f, 1.0f);
    const float angle = t - halfPi;
    const float s = config_.speed * serveSpeed(level_);
    // Setting the ball back on the paddle top keeps the same hit from firing on the next step.
    ball_.y = 183;
    velocity_ = {std::cos(angle) * s, std::sin(angle) * s};
    chooseAim();
  }

  // A miss serves again; score, level and bricks stay as they are.
  if (ball_.y > H) newServe();

  // Finds the wall cell under the ball's centre. Only this one cell is tested each step.
  const float row = std::floor((ball_.y + 1.5f - wallTop) / brickH);
  const float column = std::floor((ball_.x + 1.5f - 13) / brickW);
  if (row >= 0 && row < brickRows && column >= 0 && column < brickCols) {
    const int r = int(row), c = int(column);
    int& brick = bricks_[size_t(r * brickCols + c)];
    if (brick != 0) {
      // The brick's colour is read before the brick is cleared, so the debris can use it.
      const uint32_t color = config_.palette[size_t((brick - 1) % 8)];
      brick = 0;
      // The top row scores 80 and the bottom row 10.
      score_ += (8 - r) * 10;
      const float cx = (float(c) + 0.5f) * brickW + 13, cy = (float(r) + 0.5f) * brickH + wallTop;
      const float dx = (ball_.x + 1.5f - cx) / brickW, dy = (ball_.y + 1.5f - cy) / brickH;
      // Compares offsets normalised by brick size, so the larger relative offset picks the face.
      // Ties count as a top or bottom hit, and the ball is sent away from the brick's centre.
      if (std::abs(dx) <= std::abs(dy))
        velocity_.y = dy > 0 ? std::abs(velocity_.y) : -std::abs(velocity_.y);
      else
        velocity_.x = dx > 0 ? std::abs(velocity_.x) : -std::abs(velocity_.x);
      if (config_.showParticles)
        for (int i = 0; i < 8; ++i) {
          const float u1 = float(random_.unit()), u2 = float(random_.unit()), u3 = float(random_.unit());
          // Debris starts with vx in −60..60 and vy in −80..10, and lives 0.3 to 0.8 s.
          particles_.push_back({{cx, cy}, {u1 * 120 - 60, u2 * 90 - 80}, u3 * 0.5f + 0.3f, color});
        }
      // Clearing the last brick starts the next level at once, in the middle of the step.
      if (bricksLeft() == 0) newLevel();
    }
  }
}

void BrickBreakerGame::pictureKey(std::vector<int64_t>& key) const {
  key.clear();
  // The key holds score, level, the paddle's left pixel and the ball's pixels, followed by all 112
  // brick values.
  key.insert(key.end(), {score_, level_, pixelCoordinate(paddle_ - 15), pixelCoordinate(ball_.x),
                         pixelCoordinate(ball_.y)});
  key.insert(key.end(), bricks_.begin(), bricks_.end());
  for (const Particle& p : particles_) {
    const int x = pixelCoordinate(p.p.x), y = pixelCoordinate(p.p.y);
    // Only particles whose pixel lies on the canvas enter the key, as (x, y, colour) triples.
    if (x >= 0 && y >= 0 && x < int(W) && y < int(H)) key.insert(key.end(), {x, y, p.color});
  }
}

void BrickBreakerGame::draw() {
  pictureKey(key_);
  if (drawnOnce_ && key_ == drawnKey_) return;
  drawnOnce_ = true;
  // The swap keeps the painted key in drawnKey_ and reuses the other buffer on the next call.
  std::swap(key_, drawnKey_);
  redraw();
}

void BrickBreakerGame::redraw() {
  ++redraws_;
  engine::PixelCanvas& c = canvas_;
  c.clear(0xFF07070C);
  c.text("SCORE " + std::to_string(score_), 6, 4, 1, ink, 1);
  const std::string level = "LEVEL " + std::to_string(level_);
  // Right-aligns the level text to end at x 314, taking its width as 4 px per character less 1.
  c.text(level, 314 - std::max(4 * int(level.size()) - 1, 0), 4, 1, ink, 1);
  c.fillRect(0, 12, c.width(), 1, 0xFF3A3A4A);
  for (int b = 0; b < brickCols * brickRows; ++b) {
    const int v = bricks_[size_t(b)];
    if (v == 0) continue;
    const uint32_t color = config_.palette[size_t((v - 1) % 8)];
    // Matches the model's layout: 21 × 7 cells from x 13 and y 28. Each brick is drawn 20 × 6,
    // which leaves 1-pixel gaps.
    const int x = 13 + 21 * (b % brickCols), y = 28 + 7 * (b / brickCols);
    c.fillRect(x, y, 20, 6, color);
    c.fillRect(x, y, 20, 1, engine::scaled(color, 1.25f));
    c.fillRect(x, y + 5, 20, 1, engine::scaled(color, 0.7f));
  }
  for (const Particle& p : particles_) c.set(pixelCoordinate(p.p.x), pixelCoordinate(p.p.y), p.color);
  const int px = pixelCoordinate(paddle_ - 15);
  // Drawn at y 186, the same row as paddleY that the hit test uses.
  c.fillRect(px, 186, 30, 4, 0xFFD8DCE6);
  c.fillRect(px, 186, 30, 1, ink);
  c.fillRect(pixelCoordinate(ball_.x), pixelCoordinate(ball_.y), 3, 3, ink);
}

} // namespace noctivar::scenes
