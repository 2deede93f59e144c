/*
 * Runs a self-playing invaders game on a fixed 1/120 s step and paints it into a canvas it owns.
 * update feeds real time to the fixed-step clock, and the clock calls simulate. Each step marches
 * the formation, drops bombs, steers the cannon, moves the bullet and resolves collisions, then
 * moves the saucer, ages explosions and checks for a cleared wave or a landed formation. draw
 * packs everything visible into a key and repaints only when that key differs from the last one
 * drawn. newGame keeps the higher score, refills the bunkers and starts wave one.
 */
#include "scenes/pixel-invaders/PixelInvadersGame.h"

#include "engine/PixelCoordinate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace noctivar::scenes {

using engine::pixelCoordinate;

namespace {

using Art = std::vector<std::string>;

constexpr uint32_t white = 0xFFF2F2F2;
constexpr uint32_t saucerColor = 0xFFFF4F6A;

// Sprites by alien type and animation frame.
const std::array<std::array<Art, 2>, 3>& alienArt() {
  // Indexed first by alien type, then by animation frame; march toggles frame_ between 0 and 1 to
  // pick the frame.
  static const std::array<std::array<Art, 2>, 3> art{{
      {{{"....##....", "...####...", "..######..", ".##.##.##.", ".########.", "...#..#...", "..#.##.#..",
         ".#.#..#.#."},
        {"....##....", "...####...", "..######..", ".##.##.##.", ".########.", "..#.##.#..", ".#......#.",
         "..#....#.."}}},
      {{{"..#.....#...", "...#...#....", "..#######...", ".##.###.##..", "###########.", "#.#######.#.",
         "#.#.....#.#.", "...##.##...."},
        {"..#.....#...", "#..#...#..#.", "#.#######.#.", "###.###.###.", "###########.", ".#########..",
         "..#.....#...", ".#.......#.."}}},
      {{{"....####....", ".##########.", "############", "###..##..###", "############", "...##..##...",
         "..##.##.##..", "##........##"},
        {"....####....", ".##########.", "############", "###..##..###", "############", "..###..###..",
         ".##..##..##.", "..##....##.."}}},
  }};
  return art;
}

const Art saucerArt{"....######....", "..##########..", ".##.##.##.##.#", "##############", "..###..##..###",
                    "...#......#..."};
const Art cannonArt{".....#.....", "....###....", "....###....", ".#########.", "###########", "###########"};
const Art smallBoomArt{"#...#..#...#", ".#..#..#..#.", "..#......#..", "##........##", "..#......#..",
                       ".#..#..#..#.", "#...#..#...#"};
const Art bigBoomArt{"..#...#..#...", "#...#...#..#.", "..#.#####..#.", ".###########.", "#############"};

// Picked by formation row modulo 5 in rainbow mode.
const std::array<uint32_t, 5> rainbowRows{0xFFFF5A6E, 0xFFFFB547, 0xFFFFE45C, 0xFF6CFF8A, 0xFF5AC8FF};

std::string formatted(const char* prefix, int value) {
  char buf[32];
  // The value is zero-padded to five digits, so prefix "SCORE " and 120 give "SCORE 00120"; larger
  // values print every digit, and 32 bytes hold any int with these prefixes.
  std::snprintf(buf, sizeof buf, "%s%05d", prefix, value);
  return buf;
}

} // namespace

const std::vector<std::string>& PixelInvadersGame::bunkerArt() {
  // Twelve rows of twenty cells; resetBunkers, bunkerHit and redraw all index cells as row * 20 +
  // column, so the shape must stay 20 × 12.
  static const std::vector<std::string> art{
      "....############....", "...##############...", "..################..", ".##################.",
      "####################", "####################", "####################", "####################",
      "####################", "######........######", "#####..........#####", "####............####"};
  return art;
}

// The keys read here are the ones the scene descriptor declares.
PixelInvadersGame::Config PixelInvadersGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.marchSpeed = float(settings.number("march"));
  c.crt = float(settings.number("crt"));
  c.colorMode = settings.choice("colors");
  c.showBunkers = settings.boolean("bunkers");
  return c;
}

PixelInvadersGame::PixelInvadersGame(const Config& config, uint64_t seed)
    : config_(config), random_(seed), canvas_(W, H, 0xFF000000) {
  // Sets the score, lives and bunkers and starts wave 1, so games_ is 1 once construction ends.
  newGame();
}

uint32_t PixelInvadersGame::tint(float y, int row) const {
  if (config_.colorMode == "white") return white;
  // Adding 5 before the second modulo keeps the index in 0..4 even for a negative row.
  if (config_.colorMode == "rainbow") return rainbowRows[size_t(((row % 5) + 5) % 5)];
  // In overlay mode only screen y matters: one colour above y 34, another below y 140, and white
  // between, so a sprite changes colour as it crosses those bands.
  if (y < 34) return 0xFFFF4F6A;
  if (y > 140) return 0xFF5CFF7A;
  return white;
}

uint32_t PixelInvadersGame::bunkerColor() const {
  if (config_.colorMode == "white") return white;
  if (config_.colorMode == "rainbow") return 0xFFFF5A6E;
  return 0xFF5CFF7A;
}

float PixelInvadersGame::marchInterval(int n) const {
  // The base interval is 0.55 s scaled by the share still alive: 55 aliens give 0.55 s and 11 give
  // 0.11 s. It stops shrinking at 0.03 s once 3 or fewer remain, and march speed 2 halves every
  // value.
  return std::max(0.55f * float(n) / 55.0f, 0.03f) / config_.marchSpeed;
}

int PixelInvadersGame::living() const {
  return int(std::count_if(aliens_.begin(), aliens_.end(), [](const Alien& a) { return a.alive; }));
}

void PixelInvadersGame::newGame() {
  // Folded in before score_ is reset, so the last game's score is not lost.
  hiScore_ = std::max(score_, hiScore_);
  score_ = 0;
  lives_ = 3;
  wave_ = 0;
  resetBunkers();
  newWave();
  ++games_;
}

void PixelInvadersGame::resetBunkers() {
  const auto& art = bunkerArt();
  Bunker fresh{};
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 20; ++c) fresh[size_t(r * 20 + c)] = art[size_t(r)][size_t(c)] == '#';
  // All four bunkers get the same intact copy.
  bunkers_.fill(fresh);
}

void PixelInvadersGame::newWave() {
  for (int i = 0; i < cols * rows; ++i) {
    const int row = i / cols;
    // Row 0 is type 0, rows 1 and 2 are type 1, and rows 3 and 4 are type 2, which points() scores
    // at 30, 20 and 10.
    aliens_[size_t(i)] = {true, row == 0 ? 0 : row <= 2 ? 1 : 2};
  }
  // wave_ is read before the increment, so wave 1 starts at y 36, wave 2 at 42, and wave 5 and
  // later at 60.
  origin_ = {72, 36 + 6.0f * float(std::min(wave_, 4))};
  marchDir_ = 1;
  bombs_.clear();
  // Explosions in progress are left to finish.
  bullet_.reset();
  ++wave_;
}

std::vector<int> PixelInvadersGame::liveColumns() const {
  // Ascending indices of the columns that still hold at least one living alien.
  std::vector<int> columns;
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      if (aliens_[size_t(r * cols + c)].alive) {
        columns.push_back(c);
        break;
      }
  return columns;
}

void PixelInvadersGame::update(double dt) {
  clock_.advance(dt, [this](double step) {
    time_ += step;
    // time_ counts simulated seconds only, and the scene passes it to the presenter.
    simulate(float(step));
  });
}

void PixelInvadersGame::march(float dt) {
  marchTimer_ += dt;
  const int n = living();
  // The timer keeps running between moves; fewer living aliens shorten the interval, so the
  // formation speeds up.
  if (marchTimer_ < marchInterval(n)) return;
  marchTimer_ = 0;
  frame_ ^= 1;
  // Left x of the leftmost and rightmost living columns; an empty formation counts as at the edge.
  std::optional<float> minX, maxX;
  for (int i = 0; i < cols * rows; ++i)
    if (aliens_[size_t(i)].alive) {
      const float x = alienPosition(i).x;
      minX = minX ? std::min(*minX, x) : x;
      maxX = maxX ? std::max(*maxX, x) : x;
    }
  // Moving right, the edge is reached when the rightmost alien's right side (x + 12) plus the next
  // 3-pixel step would pass 314. For example, maxX 300 gives 315 and the formation drops. Moving
  // left, the test is whether the next step would put the leftmost x below 6.
  const bool atEdge = !minX || (marchDir_ > 0 ? *maxX + 12 + 3 > 314 : marchDir_ < 0 && *minX - 3 < 6);
  if (atEdge) {
    // At the edge the formation drops 6 pixels and reverses instead of stepping sideways on that
    // tick.
    origin_.y += 6;
    marchDir_ = -marchDir_;
  } else {
    origin_.x += 3 * marchDir_;
  }
}

void PixelInvadersGame::dropBombs(float dt) {
  // At most three bombs fly at once. A bomb is tried with probability dt × 1.4 × march speed per
  // step, about 0.0117 at speed 1, and an empty column gives no bomb that step.
  if (bombs_.size() < 3) {
    const double u = random_.unit();
    if (u < double(dt * 1.4f * config_.marchSpeed)) {
      const int c = int(random_.next() % cols);
      // Scanning from the bottom row makes the lowest living alien in the column drop the bomb.
      for (int r = rows - 1; r >= 0; --r) {
        const int i = r * cols + c;
        if (!aliens_[size_t(i)].alive) continue;
        const Vec p = alienPosition(i);
        // Starts 6 pixels across and 9 down from the alien's top left. Its speed grows by 4 pixels
        // per second each wave: wave 1 falls at 74.
        bombs_.push_back({{p.x + 6, p.y + 9}, 70 + 4.0f * float(wave_)});
        break;
      }
    }
  }
  for (Shot& b : bombs_) b.p.y += b.v * dt;
}

void PixelInvadersGame::updateCannon(float dt) {
  // While the cannon is dead it neither moves nor fires. The respawn countdown is also where a
  // game with no lives left restarts.
  if (cannonDead_ > 0) {
    cannonDead_ -= dt;
    if (cannonDead_ <= 0 && lives_ <= 0) newGame();
    return;
  }
  float target = cannonX_;
  // The first bomb below y 130 within 10 pixels of the cannon makes it dodge 20 pixels the other
  // way.
  const auto threat = std::find_if(bombs_.begin(), bombs_.end(), [&](const Shot& b) {
    return b.p.y > 130 && std::abs(b.p.x - cannonX_) <= 10;
  });
  if (threat != bombs_.end()) {
    target = threat->p.x >= cannonX_ ? cannonX_ - 20 : cannonX_ + 20;
  } else {
    const std::vector<int> live = liveColumns();
    auto pick = [&] { aimColumn_ = live[size_t(random_.integer(int64_t(live.size())))]; };
    // Keeps the current aim while that column lives, otherwise picks a random live column; column
    // 5 stands in when none is left.
    if (live.empty()) aimColumn_ = 5;
    else if (std::find(live.begin(), live.end(), aimColumn_) == live.end()) pick();
    // Aims at the column's centre (x + 6 of the 12-pixel-wide alien), led 6 pixels in the march
    // direction. Origin x 72, column 5, moving right: 72 + 80 + 6 + 6 = 164.
    target = origin_.x + 16.0f * float(aimColumn_) + 6 + 6 * marchDir_;
    // Fires only with no bullet in flight and within 2 pixels of the target, at a chance of 6 × dt
    // per step. After a shot, 3 in 10 times it picks a new column.
    if (!bullet_ && std::abs(target - cannonX_) <= 2) {
      const double u = random_.unit();
      if (u < double(6 * dt)) {
        bullet_ = Shot{{cannonX_, 176}, -220};
        const double u2 = random_.unit();
        if (u2 < 0.3 && !live.empty()) pick();
      }
    }
  }
  target = std::clamp(target, 12.0f, 308.0f);
  const float reach = 70 * dt;
  // Motion is capped at 70 pixels per second, about 0.58 pixels per 1/120 s step.
  cannonX_ += std::clamp(target - cannonX_, -reach, reach);
}

// Only a solid cell under the point counts as a hit, and the first bunker hit ends the search.
// Cells within the disc dx² + dy² ≤ r² + 1 are each cleared with chance 0.8, so craters are
// ragged. With r = 2, offset (2, 1) is inside and (2, 2) is not. With bunkers off, nothing is ever
// hit.
bool PixelInvadersGame::bunkerHit(Vec p, int r) {
  if (!config_.showBunkers) return false;
  const int x = pixelCoordinate(p.x), y = pixelCoordinate(p.y);
  const int row = y - bunkerTop;
  for (size_t b = 0; b < bunkers_.size(); ++b) {
    const int column = x - bunkerLeft[b];
    if (column < 0 || column >= 20 || row < 0 || row >= 12 || !bunkers_[b][size_t(row * 20 + column)]) continue;
    for (int dy = -r; dy <= r; ++dy)
      for (int dx = -r; dx <= r; ++dx) {
        const int cx = column + dx, cy = row + dy;
        if (dx * dx + dy * dy > r * r + 1 || cx < 0 || cx >= 20 || cy < 0 || cy >= 12) continue;
        if (random_.unit() < 0.8) bunkers_[b][size_t(cy * 20 + cx)] = false;
      }
    return true;
  }
  return false;
}

void PixelInvadersGame::collide() {
  if (bullet_) {
    const Vec p = bullet_->p;
    // The bullet is tested against bunkers, then aliens, then the saucer, and it ends at the first
    // thing it hits.
    if (bunkerHit(p, 2)) {
      bullet_.reset();
      return;
    }
    for (int i = 0; i < cols * rows; ++i) {
      Alien& a = aliens_[size_t(i)];
      if (!a.alive) continue;
      const Vec q = alienPosition(i);
      // The hit box is the alien's 12 × 8 area from its top left, edges included.
      if (q.x <= p.x && p.x <= q.x + 12 && q.y <= p.y && p.y <= q.y + 8) {
        a.alive = false;
        score_ += points(a.type);
        booms_.push_back({pixelCoordinate(q.x), pixelCoordinate(q.y), 0.25f, false});
        bullet_.reset();
        return; // bombs wait for the next step
      }
    }
    // Hits the saucer above y 32 within 9 pixels of its centre at ufoX_ + 8. Moving it to 360
    // parks it outside the moving and visible range until the timer relaunches it.
    if (p.y < 32 && std::abs(p.x - (ufoX_ + 8)) < 9) {
      static constexpr int saucerPoints[4] = {50, 100, 150, 300};
      // The low two bits of a random draw pick one of the four scores.
      score_ += saucerPoints[random_.next() & 3];
      booms_.push_back({pixelCoordinate(ufoX_), 24, 0.5f, false});
      ufoX_ = 360;
      bullet_.reset();
    }
  }
  std::vector<Shot> kept;
  kept.reserve(bombs_.size());
  for (const Shot& b : bombs_) {
    if (b.p.y > 200) continue;
    if (bunkerHit(b.p, 2)) continue;
    // A bomb in the band y 176–186 within 7 pixels of a live cannon costs a life and starts the
    // 1.4 s respawn; the bomb is consumed.
    if (b.p.y > 176 && b.p.y < 186 && std::abs(b.p.x - cannonX_) <= 7 && cannonDead_ <= 0) {
      --lives_;
      cannonDead_ = 1.4f;
      booms_.push_back({pixelCoordinate(cannonX_) - 6, 178, 1.0f, true});
      continue;
    }
    // A bullet and a bomb within 3 × 5 pixels of each other cancel both.
    if (bullet_ && std::abs(bullet_->p.x - b.p.x) <= 3 && std::abs(bullet_->p.y - b.p.y) <= 5) {
      bullet_.reset();
      continue;
    }
    kept.push_back(b);
  }
  bombs_ = std::move(kept);
}

// The order matters: collisions see positions after this step's moves, and the wave and invasion
// checks see the collisions.
void PixelInvadersGame::simulate(float dt) {
  march(dt);
  dropBombs(dt);
  updateCannon(dt);
  if (bullet_) {
    bullet_->p.y += bullet_->v * dt;
    // The bullet leaves at the top, which frees the cannon to fire again.
    if (bullet_->p.y < 10) bullet_.reset();
  }
  collide();

  ufoTimer_ -= dt;
  // Each 18–30 s the saucer restarts at x −24, wherever it was. It moves at 40 pixels per second
  // only inside (−30, 350), so crossing takes about 9.4 s, and its initial x of −40 keeps it idle
  // until the first launch.
  if (ufoTimer_ <= 0) {
    ufoX_ = -24;
    ufoTimer_ = 18 + 12 * float(random_.unit());
  }
  if (ufoX_ > -30 && ufoX_ < 350) ufoX_ += 40 * dt;

  for (Boom& b : booms_) b.t -= dt;
  std::erase_if(booms_, [](const Boom& b) { return b.t <= 0; });

  // A cleared formation is replaced in the same step.
  if (living() == 0) newWave();

  int lowestRow = -1;
  for (int i = 0; i < cols * rows; ++i)
    if (aliens_[size_t(i)].alive) lowestRow = std::max(lowestRow, i / cols);
  // The game ends when the top of the lowest living row passes y 164; for row 4 that means origin
  // y above 112. The explosion is queued before newGame, which keeps existing explosions.
  if (lowestRow >= 0 && origin_.y + 13.0f * float(lowestRow) > 164) {
    booms_.push_back({pixelCoordinate(cannonX_), 182, 0.6f, true});
    newGame();
  }
}

// Holds everything redraw shows, in whole pixels. The counts before the bomb and explosion lists
// keep different list lengths from running together. INT64_MIN marks a hidden saucer or cannon.
// The 55 alive flags fit one int64, and each bunker's 240 cells pack 60 per value into four
// values.
void PixelInvadersGame::pictureKey(std::vector<int64_t>& key) const {
  key.clear();
  int64_t alive = 0;
  for (int i = 0; i < cols * rows; ++i) alive |= int64_t(aliens_[size_t(i)].alive) << i;
  const bool saucer = ufoX_ > -30 && ufoX_ < 350;
  key.insert(key.end(), {score_, hiScore_, lives_, frame_, alive, pixelCoordinate(origin_.x),
                         pixelCoordinate(origin_.y), saucer ? pixelCoordinate(ufoX_) : INT64_MIN,
                         cannonDead_ <= 0 ? pixelCoordinate(cannonX_) : INT64_MIN});
  if (bullet_) key.insert(key.end(), {pixelCoordinate(bullet_->p.x), pixelCoordinate(bullet_->p.y)});
  key.push_back(int64_t(bombs_.size()));
  for (const Shot& b : bombs_) key.insert(key.end(), {pixelCoordinate(b.p.x), pixelCoordinate(b.p.y)});
  key.push_back(int64_t(booms_.size()));
  for (const Boom& b : booms_) key.insert(key.end(), {b.x, b.y, b.big});
  if (config_.showBunkers)
    for (const Bunker& bunker : bunkers_) {
      int64_t bits = 0;
      for (size_t i = 0; i < bunker.size(); ++i) {
        bits = bits << 1 | int64_t(bunker[i]);
        if (i % 60 == 59) {
          key.push_back(bits);
          bits = 0;
        }
      }
    }
}

void PixelInvadersGame::draw() {
  pictureKey(key_);
  // The picture depends only on the key, so an equal key means the canvas is already current.
  if (drawnOnce_ && key_ == drawnKey_) return;
  drawnOnce_ = true;
  // The swap keeps the new key as drawn and leaves the old vector's storage in key_ for the next
  // call.
  std::swap(key_, drawnKey_);
  redraw();
}

void PixelInvadersGame::redraw() {
  ++redraws_;
  engine::PixelCanvas& c = canvas_;
  auto sprite = [&](const Art& art, int x, int y, uint32_t color) {
    c.sprite(art, x, y, 1, std::map<char, uint32_t>{{'#', color}}, false);
  };
  c.clear(0xFF040406);
  c.text(formatted("SCORE ", score_), 8, 6, 1, white, 1);
  const std::string hi = formatted("HI ", std::max(score_, hiScore_));
  // Centres the high score at x 160 from a width of 4 pixels per character minus 1: "HI 00000" is
  // 31 wide and starts at x 145.
  c.text(hi, 160 - std::max(4 * int(hi.size()) - 1, 0) / 2, 6, 1, white, 1);

  for (int i = 0; i < cols * rows; ++i) {
    const Alien& a = aliens_[size_t(i)];
    if (!a.alive) continue;
    const Vec p = alienPosition(i);
    const int y = pixelCoordinate(p.y);
    sprite(alienArt()[size_t(a.type)][size_t(frame_)], pixelCoordinate(p.x), y, tint(float(y), i / cols));
  }
  if (ufoX_ > -30 && ufoX_ < 350) sprite(saucerArt, pixelCoordinate(ufoX_), 22, saucerColor);
  if (config_.showBunkers) {
    const uint32_t color = bunkerColor();
    for (size_t b = 0; b < bunkers_.size(); ++b)
      for (int i = 0; i < 240; ++i)
        if (bunkers_[b][size_t(i)]) c.set(bunkerLeft[b] + i % 20, bunkerTop + i / 20, color);
  }
  if (cannonDead_ <= 0) sprite(cannonArt, pixelCoordinate(cannonX_) - 6, 178, tint(178, 0));
  if (bullet_) c.fillRect(pixelCoordinate(bullet_->p.x), pixelCoordinate(bullet_->p.y), 1, 4, white);
  for (const Shot& b : bombs_) {
    const int x = pixelCoordinate(b.p.x), y = pixelCoordinate(b.p.y);
    // For bombs on screen k flips between 0 and 1 every 3 pixel rows of fall, shifting the middle
    // dot to the other side so the bomb wiggles.
    const int k = (y / 3) % 2; // the sign of the dividend
    c.set(x + k, y, white);
    c.set(x - k + 1, y + 1, white);
    c.set(x + k, y + 2, white);
  }
  for (const Boom& b : booms_) sprite(b.big ? bigBoomArt : smallBoomArt, b.x, b.y, tint(float(b.y), 0));
  c.fillRect(0, 190, std::min(c.width(), 320), 1, tint(190, 0));
  // Clamped so a negative count never shows; the spare cannons drawn are lives − 1, spaced 16
  // pixels apart.
  const int lives = std::max(lives_, 0);
  c.text(std::to_string(lives), 8, 193, 1, white, 1);
  for (int k = 0; k < std::max(0, lives - 1); ++k) sprite(cannonArt, 20 + 16 * k, 192, tint(192, 0));
}

} // namespace noctivar::scenes
