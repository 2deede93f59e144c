/*
 * Runs a raycast shooter that plays itself. The constructor turns the character-art grids into
 * sprite textures and builds procedural wall, floor and ceiling textures from the low 16 bits of
 * the seed. It then lays out the level, demons and props, drawing on random_. update hands fixed
 * steps to simulate, which moves the marine along its routes, runs each demon's state machine,
 * fires, and swaps the animated slime floor. draw renders only after a step or resize has marked
 * the canvas dirty, then adds the flash tint, the weapon and the status bar. Props and demon
 * sprites point at textures the game owns.
 */
#include "scenes/retro-shooter/RetroShooterGame.h"

#include "scenes/shared/GridMaze.h"
#include "scenes/shared/RayMath.h"
#include "scenes/shared/TexGen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace noctivar::scenes {

namespace {

using Art = std::vector<std::string>;

// Each table holds rows of palette characters. sprite() turns each character into a 2 by 2 block
// of texels, and characters missing from palette(), such as '.', stay at texel value 0.
const Art kDemonA{
    "....h......h....", "....hh....hh....", ".....rrrrrr.....", "....rRRRRRRr....", "....rRyRRyRr....", "....rRRRRRRr....",
    ".....rddddr.....", "...rrRRRRRRrr...", "..rR.rRRRRr.Rr..", "..r..rRRRRr..r..", "..h..rRddRr..h..", ".....rRddRr.....",
    ".....rr..rr.....", ".....rr..rr.....", "....ddd..ddd....", "................",
};
const Art kDemonB{
    "....h......h....", "....hh....hh....", ".....rrrrrr.....", "....rRRRRRRr....", "....rRyRRyRr....", "....rRRRRRRr....",
    ".h...rddddr...h.", ".rR.rRRRRRRr.Rr.", "..rrrRRRRRRrrr..", ".....rRRRRr.....", ".....rRddRr.....", ".....rRddRr.....",
    "....rr....rr....", "....rr....rr....", "...ddd....ddd...", "................",
};
const Art kDeath1{
    "................", "................", "................", "....h......h....", ".....rrrrrr.....", "....rRRRRRRr....",
    "....rRdRRdRr....", "...rrRRRRRRrr...", "..rR.rRRRRr.Rr..", ".....rRddRr.....", ".....rRddRr.....", "....rr....rr....",
    "...rrr....rrr...", "..ddd......ddd..", "................", "................",
};
const Art kDeath2{
    "................", "................", "................", "................", "................", "................",
    "....h.rrrr.h....", "...rrRRRRRRrr...", "..rRRdRRRRdRRr..", ".rRRRRRddRRRRRr.", "..rrRRRRRRRRrr..", "..ddrrrrrrrrdd..",
    "................", "................", "................", "................",
};
const Art kDeath3{
    "................", "................", "................", "................", "................", "................",
    "................", "................", "................", "................", ".....d.rr.d.....", "..rrRRRRRRRRRr..",
    ".rRRdRRRRRRdRRr.", "rrrrrrrrrrrrrrrr", "................", "................",
};
const Art kBarrel{
    "................", "................", "................", "....bbbbbbbb....", "...bllllllllb...", "...bBlllllllb...",
    "...bBBBBBBBBb...", "...bkkkkkkkkb...", "...bBBBBBBBBb...", "...bBBBBBBBBb...", "...bBBBBBBBBb...", "...bkkkkkkkkb...",
    "...bBBBBBBBBb...", "...bBBBBBBBBb...", "....bbbbbbbb....", "................",
};
const Art kLamp{
    ".....tttttt.....", "....ttwwwwtt....", ".....tttttt.....", ".......gg.......", ".......gg.......", ".......gg.......",
    ".......gg.......", ".......gg.......", ".......gg.......", ".......gg.......", ".......gg.......", ".......gg.......",
    ".......gg.......", "......gGGg......", ".....gGGGGg.....", "....kkkkkkkk....",
};
// The weapon rows are 24 characters wide, so they go through canvas_.sprite at scale 3 rather than
// sprite(), which would stop at 16 characters.
const Art kWeapon{
    "..........kkkk..........", ".........kGGGGk.........", ".........kGggGk.........", ".........kGggGk.........",
    "........kkGggGkk........", "........kgGggGgk........", ".......SkgggggggkS......", "......SsskgggggksssS....",
    ".....SsssskkkkksssssS...", "....SssssssssssssssssS..", "...SsssssssssssssssssS..", "...SsssssssssssssssssS..",
};
const Art kMuzzleFlash{"...o....", "..oyo.o.", ".oywyoo.", "oywwwyo.", ".oywyo..", "..oyo...", "...o...."};
const Art kFace{"....gggg....", "..gGGGGGGg..", ".gGGGGGGGGg.", ".gGvvvvvvGg.", "gGGvvvvvvGGg",
                "gGGGvvvvGGGg", "gGGGGGGGGGGg", ".gGGkkkkGGg.", "..gGGGGGGg..", "...gggggg..."};

// Demon A flashing pale: every "R" and "y" becomes "w".
const Art& impPain() {
  // Built on the first call and kept for the life of the program, so repeated calls return the
  // same grid.
  static const Art art = [] {
    Art a = kDemonA;
    for (std::string& row : a)
      for (char& c : row)
        if (c == 'R' || c == 'y') c = 'w';
    return a;
  }();
  return art;
}

// Fills a 64 by 64 texture row by row, placing texel (x, y) at index y * 64 + x.
RayTexture texture64(const std::function<uint32_t(int, int)>& texel) {
  RayTexture t{64, std::vector<uint32_t>(64 * 64)};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) t.pixels[size_t(y * 64 + x)] = texel(x, y);
  return t;
}

// Converts a colour intensity to a byte: 300.7 gives 255, and -4 gives 0.
uint32_t channel(float v) { return uint32_t(std::clamp(saturatingInt(v), 0, 255)); }

float length(Float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// The centre of a grid square, for example (3, 5) gives (3.5, 5.5), which is where routes, demons
// and props are placed.
Float2 centre(Int2 square) { return {float(square.x) + 0.5f, float(square.y) + 0.5f}; }

} // namespace

const std::map<char, uint32_t>& RetroShooterGame::palette() {
  static const std::map<char, uint32_t> p{
      {'r', 0xFF8A3B22}, {'R', 0xFFB4562F}, {'d', 0xFF3A1A10}, {'y', 0xFFFFE04A}, {'h', 0xFFD9CBB0}, {'g', 0xFF6A6E73},
      {'G', 0xFF9AA0A6}, {'k', 0xFF1E2023}, {'s', 0xFFC98E6A}, {'S', 0xFF9C6B4E}, {'o', 0xFFFFB030}, {'w', 0xFFFFF6D0},
      {'v', 0xFF37D6FF}, {'b', 0xFF2E5D32}, {'B', 0xFF4E8F4A}, {'l', 0xFF7DFF6A}, {'m', 0xFF5B5F64}, {'t', 0xFFFFF2B0},
  };
  return p;
}

RayTexture RetroShooterGame::sprite(const std::vector<std::string>& rows) {
  const auto& colors = palette();
  RayTexture t{32, std::vector<uint32_t>(32 * 32, 0)};
  for (int y = 0; y < 32; ++y) {
    // Output row y reads art row y / 2, so each art row fills two texel rows. Art taller than 16
    // rows is cut off, and shorter art leaves the rest at 0.
    if (size_t(y / 2) >= rows.size()) break;
    const std::string& row = rows[size_t(y / 2)];
    for (int x = 0; x < 32; ++x) {
      if (size_t(x / 2) >= row.size()) break;
      auto it = colors.find(row[size_t(x / 2)]);
      if (it != colors.end()) t.pixels[size_t(y * 32 + x)] = it->second;
    }
  }
  return t;
}

RetroShooterGame::Config RetroShooterGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.walk = float(settings.number("walk"));
  // The clamp keeps a huge or negative setting from turning into a negative or enormous demon
  // count.
  c.demonCount = int(std::clamp<int64_t>(settings.integer("demons"), 0, 1 << 20));
  c.showStatus = settings.boolean("statusBar");
  c.showWeapon = settings.boolean("weapon");
  c.crt = float(settings.number("crt"));
  return c;
}

RetroShooterGame::RetroShooterGame(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  // A placeholder that buildLevel replaces with a generated maze.
  map_ = {3, 3, std::vector<int>(9, 1), std::vector<int>(9, 0)};
  // Frame 2 is the pale pain frame that appendSprites shows while a demon is in pain.
  demonFrames_ = {sprite(kDemonA), sprite(kDemonB), sprite(impPain())};
  deathFrames_ = {sprite(kDeath1), sprite(kDeath2), sprite(kDeath3)};
  barrel_ = sprite(kBarrel);
  lamp_ = sprite(kLamp);
  // Texture noise depends only on the seed's low 16 bits and never draws from random_, so the
  // level layout comes from random_ alone.
  buildTextures(int64_t(seed & 0xFFFF));
  buildLevel();
}

void RetroShooterGame::buildTextures(int64_t s) {
  using engine::scaled;
  auto h = [](int x, int y, int64_t k) { return TexGen::hash(x, y, k); };
  const RayTexture techPanel = texture64([&](int x, int y) {
    // The panel repeats every 32 texels. Its dark seams lie where mx or my is 0, and rivets sit at
    // the four corners (3 or 28, 3 or 28). Rows 44 to 46 form a stripe whose last 2 of every 8
    // columns are dark.
    const int mx = x % 32, my = y % 32;
    if (mx == 0 || my == 0) return 0xFF2A2D30u;
    if ((mx == 3 || mx == 28) && (my == 3 || my == 28)) return 0xFFB8BCC0u;
    if (y >= 44 && y <= 46) return x % 8 >= 6 ? 0xFF1E3A48u : 0xFF6FD3FFu;
    // Hashing x / 2 and y / 2 gives noise in 2 by 2 blocks, which brightens or darkens the base
    // grey by 0.8 to 1.05.
    return scaled(0xFF6C7176, 0.8f + 0.25f * h(x / 2, y / 2, s));
  });
  const RayTexture computerPanel = texture64([&](int x, int y) {
    if (x < 4 || x > 59 || y < 6 || y > 57) return 0xFF3B3F44u;
    // A screen area that is lit where the hash is above 0.55. Its rows are coarsened by y * 171 >>
    // 9; for example, y = 30 gives 5130 >> 9 = 10.
    if (x >= 11 && x <= 53 && y >= 13 && y <= 29)
      return h(x / 2, (y * 171 >> 9) & 127, s + 9) > 0.55f ? 0xFF37E07Au : 0xFF0E2A18u;
    // Splits the columns into button bands: x = 12 to 17 all give 2. Only even bands are drawn,
    // and each band gets red, yellow or dark by its hash.
    const int button = x * 171 >> 10;
    if (y >= 37 && y <= 51 && button % 2 == 0) {
      const float v = h(button & 63, y / 4, s + 2);
      return v > 0.7f ? 0xFFFF5545u : v > 0.4f ? 0xFFFFD24Au : 0xFF24282Cu;
    }
    return scaled(0xFF55595E, 0.9f + 0.1f * h(x, y, s));
  });
  const RayTexture brownBlocks = texture64([&](int x, int y) {
    return scaled(0xFF6E4B33, (0.6f * h(x / 3, (y * 171 >> 9) & 127, s + 4) + 0.4f * h(x, y, s + 5)) * 0.6f + 0.55f);
  });
  const RayTexture plates = texture64([&](int x, int y) {
    if (x % 16 == 0 || y % 16 == 0) return 0xFF1E1F21u;
    return scaled(0xFF3D3F42, 0.85f + 0.25f * h(x, y, s + 6));
  });
  slimeFrames_.clear();
  // Eight slime frames are precomputed with shifting phases, so the animation only swaps textures
  // and never recomputes them.
  for (int k = 0; k < 8; ++k) {
    // k / 8 in floating point: an integer division would make every frame the first.
    const float p = (float(k) / 8 + float(k) / 8) * pi;
    slimeFrames_.push_back(texture64([p](int x, int y) {
      const float v = (std::sin(0.23f * float(y) - p) + std::sin(p + 0.2f * float(x)) +
                       std::sin(2 * p + 0.11f * float(x + y))) *
                          0.15f +
                      0.55f;
      // v stays near 0.55 ± 0.45. Its green channel (v * 220) is much larger than red (v * 40) and
      // blue (v * 60), and alpha is opaque.
      return 0xFF000000u | channel(v * 40) << 16 | channel(v * 220) << 8 | channel(v * 60);
    }));
  }
  RayTexture ceiling = texture64([&](int x, int y) {
    const int mx = x % 32;
    // (y & 30) == 14 holds for rows 14, 15, 46 and 47, so lights appear on those rows in columns 7
    // to 25 of each 32-wide half.
    if ((y & 30) == 14 && mx >= 7 && mx <= 25) return 0xFFE8F4FFu;
    return scaled(0xFF2C2E31, 0.85f + 0.2f * h(x / 2, y / 2, s + 7));
  });
  raycaster_.wallTextures = {techPanel, computerPanel, brownBlocks};
  // Floor kind 1 is the slime pool. simulate replaces this entry with the current slime frame, so
  // index 1 must stay the slime slot.
  raycaster_.floorTextures = {plates, slimeFrames_[0]};
  raycaster_.ceilingTexture = std::move(ceiling);
  raycaster_.fogColor = 0xFF07080A;
  raycaster_.fogDistance = 6;
}

template <class T> const T* RetroShooterGame::choose(const std::vector<T>& list) {
  if (list.empty()) return nullptr;
  // Draws one next() only when the list is not empty. The pointer stays valid only as long as the
  // list is left unchanged.
  return &list[random_.next() % list.size()];
}

// Row-major scan, so the order of the result, and with it choose()'s picks, follows the map
// layout.
std::vector<Int2> RetroShooterGame::openSquares() const {
  std::vector<Int2> open;
  for (int y = 0; y < map_.height; ++y)
    for (int x = 0; x < map_.width; ++x)
      if (map_.cell(x, y) == 0) open.push_back({x, y});
  return open;
}

void RetroShooterGame::buildLevel() {
  // The maze, braiding, rooms, wall kinds, pools, demons and props all draw from random_ in this
  // order. Reordering them changes every level made from a given seed.
  map_ = GridMaze::generate(9, 9, 1, random_);
  // Braiding: open some walls between two open squares, so that corridors form loops.
  for (int y = 1; y <= map_.height - 2; ++y)
    for (int x = 1; x <= map_.width - 2; ++x) {
      // Only wall cells reach the random draw, so open cells do not consume numbers.
      if (map_.cell(x, y) <= 0) continue;
      if (random_.unit() >= 0.18) continue;
      if (map_.cell(x - 1, y) == 0 && map_.cell(x + 1, y) == 0)
        map_.cell(x, y) = 0;
      else if (map_.cell(x, y - 1) == 0 && map_.cell(x, y + 1) == 0)
        map_.cell(x, y) = 0;
    }
  // Rooms.
  for (int i = 0; i < 4; ++i) {
    // For a map 9 wide, rx is 1 to 4 and the 3 by 3 room spans at most columns 1 to 6, staying off
    // the border.
    const int rx = map_.width - 5 < 1 ? 1 : int(random_.next() % uint64_t(map_.width - 5)) + 1;
    const int ry = map_.height - 5 < 1 ? 1 : int(random_.next() % uint64_t(map_.height - 5)) + 1;
    for (int y = ry; y <= ry + 2; ++y)
      for (int x = rx; x <= rx + 2; ++x)
        if (map_.inside(x, y)) map_.cell(x, y) = 0;
  }
  // Wall kinds: mostly tech panels, some computers, some brown blocks.
  for (int& c : map_.cells) {
    if (c <= 0) continue;
    // Overall, about 12% of walls become kind 2, 0.88 × 0.15 ≈ 13.2% become kind 3, and the rest
    // kind 1.
    if (random_.unit() < 0.12)
      c = 2;
    else
      c = random_.unit() < 0.15 ? 3 : 1;
  }
  // Computed after the rooms are carved, so room squares can hold pools, demons and props.
  const std::vector<Int2> open = openSquares();
  // Slime pools.
  for (int i = 0; i < 6; ++i) {
    const Int2* c = choose(open);
    if (!c) break;
    // A plus shape of five squares. Squares that are not open are skipped, and the same centre may
    // be chosen twice.
    for (Int2 o : {Int2{0, 0}, Int2{1, 0}, Int2{0, 1}, Int2{-1, 0}, Int2{0, -1}}) {
      const Int2 p = *c + o;
      // The floor is stored row-major like the cells.
      if (map_.open(p.x, p.y)) map_.floor[size_t(p.y) * size_t(map_.width) + size_t(p.x)] = 1;
    }
  }
  position_ = {1.5f, 1.5f};
  angle_ = 0;
  // Demons, away from the start.
  std::vector<Int2> far;
  for (Int2 p : open)
    if (std::abs(p.x - 1) + std::abs(p.y - 1) > 4) far.push_back(p);
  for (int i = 0; i < config_.demonCount; ++i) {
    const Int2* c = choose(far);
    if (!c) break;
    // A random starting phase from 0 to 6 seconds, so demons do not animate in step with each
    // other.
    const double u = random_.unit();
    demons_.push_back({centre(*c), Demon::State::idle, 0, float(u) * 6});
  }
  // Props: four lamps and six barrels.
  for (int i = 0; i < 10; ++i) {
    const Int2* c = choose(open);
    if (!c) break;
    // i = 0, 3, 6 and 9 give four lamps, and the other six are barrels. Several props may share a
    // square.
    const bool isLamp = i % 3 == 0;
    // The props store the addresses of lamp_ and barrel_, which is why the game cannot be copied.
    props_.push_back({centre(*c), isLamp ? &lamp_ : &barrel_, isLamp ? 0.9f : 0.45f, 0, 1});
  }
}

void RetroShooterGame::update(double dt) {
  // time_ advances one fixed step at a time together with simulate, so the slime frame always
  // matches the simulated time.
  clock_.advance(dt, [&](double step) {
    time_ += step;
    simulate(float(step));
  });
}

float RetroShooterGame::wrapAngle(float a) {
  // Values above π lose a whole turn, for example 7 → 0.717. Values below −π gain one, for example
  // −4 → 2.283.
  if (!std::isfinite(a)) return 0;
  // Whole turns one at a time, as far as angles ever get in play (replay stays exact); beyond that
  // a remainder, so that a huge value cannot hang the loop.
  if (std::fabs(a) > 1024 * twoPi) a = float(std::remainder(double(a), double(twoPi)));
  while (a > pi) a -= twoPi;
  while (a < -pi) a += twoPi;
  return a;
}

void RetroShooterGame::setPose(Float2 position, float angle, std::vector<Float2> route) {
  position_ = position;
  angle_ = angle;
  route_ = std::move(route);
}

void RetroShooterGame::simulate(float d) {
  // Every step dirties the canvas, so draw renders at most once per update that ran a step.
  dirty_ = true;
  const float walk = config_.walk;
  // 1. A new route to a random open square.
  if (route_.empty()) {
    const std::vector<Int2> open = openSquares();
    if (!open.empty()) {
      // If no path exists, route_ stays empty and the next step picks a new target.
      const Int2 target = open[size_t(random_.integer(int64_t(open.size())))];
      const Int2 from{saturatingInt(position_.x), saturatingInt(position_.y)};
      if (auto path = GridMaze::path(map_, from, target))
        for (Int2 p : *path) route_.push_back(centre(p));
    }
  }
  // 2. Turning towards the next point, walking while facing it.
  if (!route_.empty()) {
    const Float2 next = route_[0];
    const Float2 delta = next - position_;
    const float dist = length(delta);
    const float diff = wrapAngle(std::atan2(delta.y, delta.x) - angle_);
    // The turn rate is limited to 3 × walk radians a second: with walk 1.2 and a 1/120 s step, at
    // most 0.03 rad per step.
    angle_ += std::clamp(diff, -3 * walk * d, 3 * walk * d);
    // The marine only walks while facing within 0.6 rad of the point, so it turns on the spot at
    // sharp corners.
    if (std::fabs(diff) < 0.6f) {
      const float stepLength = walk * 1.6f * d;
      // min(dist, stepLength) stops it short of overshooting the point, and the 0.0001 floor
      // avoids dividing by zero when it is already there.
      position_ = position_ + delta / std::max(dist, 0.0001f) * std::min(dist, stepLength);
      walkPhase_ += stepLength * 5;
      // Wrapping at 4π keeps both sin(walkPhase_) for the head bob and walkPhase_ * 0.5 for the
      // weapon sway continuous.
      if (walkPhase_ >= fourPi) walkPhase_ = std::fmod(walkPhase_, fourPi);
    }
    // This uses the distance from before the move, so the point is dropped one step after it is
    // reached.
    if (dist < 0.08f) route_.erase(route_.begin());
  }
  // 3. Demons.
  for (Demon& demon : demons_) {
    demon.phase += d;
    if (demon.phase >= demonClockWrap) demon.phase = std::fmod(demon.phase, demonClockWrap);
    // Life cycle: idle, then pain for 0.15 s once shot, dying for 0.6 s, dead for 20 s, then
    // respawn idle.
    switch (demon.state) {
    case Demon::State::idle:
      break;
    case Demon::State::pain:
      demon.timer -= d;
      if (demon.timer <= 0) {
        demon.state = Demon::State::dying;
        demon.timer = 0.6f;
      }
      break;
    case Demon::State::dying:
      demon.timer -= d;
      if (demon.timer <= 0) {
        demon.state = Demon::State::dead;
        demon.timer = 20;
      }
      break;
    case Demon::State::dead:
      demon.timer -= d;
      if (demon.timer <= 0) {
        const std::vector<Int2> open = openSquares();
        // A respawned demon gets a random open square and phase 0. With no open square, it stays
        // dead and retries every step.
        if (const Int2* c = choose(open)) demon = {centre(*c), Demon::State::idle, 0, 0};
      }
      break;
    }
  }
  // 4. Firing at the first idle demon straight ahead in the line of sight.
  flash_ = std::max(flash_ - d, 0.0f);
  fireCooldown_ -= d;
  if (fireCooldown_ <= 0) {
    // The cooldown resets to between 0.8 and about 2.2 s whether or not a shot follows.
    fireCooldown_ = float(random_.unit()) * 1.4000001f + 0.8f;
    if (!demons_.empty()) {
      const Float2 facing{std::cos(angle_), std::sin(angle_)};
      for (Demon& demon : demons_) {
        if (demon.state != Demon::State::idle) continue;
        const Float2 to = demon.position - position_;
        const float r = length(to);
        // The negated tests also skip NaN distances.
        if (!(r > 0.5f && r < 7)) continue;
        // A cosine above 0.97 means the demon lies within about 14 degrees of the facing.
        if (!((facing.x * to.x + facing.y * to.y) / r > 0.97f)) continue;
        if (!lineOfSight(demon.position)) continue;
        flash_ = 0.12f;
        // Ammo counts down and refills to 50 in place of reaching 0: 1 becomes 50.
        ammo_ = ammo_ - 1 > 0 ? ammo_ - 1 : 50;
        demon.state = Demon::State::pain;
        demon.timer = 0.15f;
        // Only one demon is hit per shot: the first qualifying one in demons_ order, not the
        // nearest.
        break;
      }
    }
  }
  // 5. Events: a hit now and then, a medkit and armour bonus now and then.
  if (random_.unit() < double(d) * 0.05) {
    const int k = int(random_.next() % 12);
    health_ = std::max(health_ - k, 20);
  }
  // About one bonus every 33 seconds, with health and armour capped at 100.
  if (random_.unit() < double(d) * 0.03) {
    health_ = std::min(health_ + 10, 100);
    armor_ = std::min(armor_ + 5, 100);
  }
  // 6. The slime pools animate at 8 frames a second.
  const int frame = saturatingInt(std::fmod(time_ * 8, 8.0)); // Int(time × 8) mod 8 for any time
  // The size check protects the floorTextures[1] slot from going out of range, and swapping only
  // on a change avoids copying a texture every step.
  if (frame != slimeFrame_ && raycaster_.floorTextures.size() > 1) {
    raycaster_.floorTextures[1] = slimeFrames_[size_t(frame)];
    slimeFrame_ = frame;
  }
}

bool RetroShooterGame::lineOfSight(Float2 target) const {
  const Float2 delta = target - position_;
  // Samples at i/24 of the way for i = 1 to 23. Any sample that is outside the map or in a wall
  // blocks the view.
  for (int i = 1; i <= 23; ++i) {
    const float x = position_.x + delta.x * float(i) / 24, y = position_.y + delta.y * float(i) / 24;
    const int sx = saturatingInt(x), sy = saturatingInt(y);
    if (!map_.inside(sx, sy) || map_.cell(sx, sy) != 0) return false;
  }
  return true;
}

void RetroShooterGame::resize(double width, double height) {
  const double w = width > 1 ? width : 1, h = height > 1 ? height : 1; // also NaN
  // 200 rows always, with columns following the aspect ratio: 1920 × 1080 gives round(355.6) =
  // 356.
  const double columns = std::round(w / h * 200);
  // Testing the upper limit first also catches huge values: 1080 × 1920 gives 113 columns, which
  // is raised to 240 and letterboxed.
  const int canvasWidth = columns >= 560 ? 560 : columns > 240 ? saturatingInt(columns) : 240;
  letterboxed_ = columns < 240 || columns > 560;
  // An unchanged size keeps the canvas and does not force a redraw.
  if (canvasWidth == canvas_.width() && canvas_.height() == 200) return;
  canvas_.resize(canvasWidth, 200, 0xFF000000);
  dirty_ = true;
}

// The last field bobs the view by up to 0.012 with walkPhase_.
RayCamera RetroShooterGame::camera() const { return {position_, angle_, 1.15f, std::sin(walkPhase_) * 0.012f}; }

void RetroShooterGame::appendSprites(std::vector<RaySprite>& out) const {
  // Props come first, then the demons that are visible.
  out.insert(out.end(), props_.begin(), props_.end());
  for (const Demon& demon : demons_) {
    const RayTexture* t = nullptr;
    switch (demon.state) {
    case Demon::State::idle:
      // phase * 2.5 changes parity every 0.4 s: phase 0.5 gives 1, which is frame B.
      t = &demonFrames_[size_t(saturatingInt(demon.phase * 2.5f) & 1)];
      break;
    case Demon::State::pain:
      t = &demonFrames_[2];
      break;
    case Demon::State::dying:
      // The elapsed dying time split into 0.2 s thirds: timer 0.35 gives (0.25 / 0.2) = 1, the
      // second death frame.
      t = &deathFrames_[size_t(std::clamp(saturatingInt((0.6f - demon.timer) / 0.2f), 0, 2))];
      break;
    case Demon::State::dead:
      // The corpse shows for the first 5 of its 20 dead seconds and then vanishes until the demon
      // respawns.
      if (demon.timer > 15) t = &deathFrames_[2];
      break;
    }
    if (t) out.push_back({demon.position, t, 0.75f, 0, 1});
  }
}

std::vector<RaySprite> RetroShooterGame::sprites() const {
  std::vector<RaySprite> out;
  appendSprites(out);
  return out;
}

void RetroShooterGame::draw() {
  // Clearing dirty_ here means a second draw without an update or resize does nothing.
  if (!dirty_) return;
  dirty_ = false;
  const int view = viewHeight();
  frameSprites_.clear();
  // frameSprites_ is refilled rather than rebuilt, so its allocation is kept from frame to frame.
  appendSprites(frameSprites_);
  raycaster_.render(map_, camera(), canvas_, 0, view, frameSprites_);
  if (flash_ > 0) {
    auto pixels = canvas_.pixels();
    // The flash tints only the view rows, not the status bar, mixing them 18% toward a fixed
    // colour.
    for (size_t i = 0, n = size_t(std::max(view, 0)) * size_t(canvas_.width()); i < n && i < pixels.size(); ++i)
      pixels[i] = engine::mixed(pixels[i], 0xFFFFE6A0, 0.18f);
  }
  if (config_.showWeapon) drawWeapon(view);
  // Drawn after the weapon, whose sway lets it reach up to 4 rows below the view, so the bar hides
  // that overlap.
  if (config_.showStatus) drawStatusBar(view);
}

void RetroShooterGame::drawWeapon(int v) {
  const int W = canvas_.width();
  const float a = walkPhase_ * 0.5f;
  // The weapon sways ±6 columns with sin and bobs 0 to 4 rows with |cos|, both at half the walk
  // phase.
  const int swayX = saturatingInt(std::sin(a) * 6), swayY = saturatingInt(std::fabs(std::cos(a)) * 4);
  // The flash art is 8 wide at scale 3, so 24 px at W/2 − 12 centres it over the 72 px weapon. It
  // overlaps the weapon's top by 6 rows.
  if (flash_ > 0) canvas_.sprite(kMuzzleFlash, W / 2 + swayX - 12, v - 36 + swayY - 15, 3, palette(), false);
  canvas_.sprite(kWeapon, W / 2 - 36 + swayX, v - 36 + swayY, 3, palette(), false);
}

void RetroShooterGame::drawStatusBar(int t) {
  const int W = canvas_.width();
  canvas_.fillRect(0, t, W, 32, 0xFF4A4640);
  canvas_.fillRect(0, t, W, 1, 0xFF7A746A);
  canvas_.fillRect(0, t + 31, W, 1, 0xFF262420);
  const std::array<std::pair<int, std::pair<const char*, std::string>>, 3> boxes{{
      {0, {"AMMO", std::to_string(ammo_)}},
      {2, {"HEALTH", std::to_string(health_) + "%"}},
      {3, {"ARMOR", std::to_string(armor_) + "%"}},
  }};
  for (const auto& [slot, box] : boxes) {
    const auto& [label, value] = box;
    // Each of the four slots is W/4 wide. Slot 1 holds the face: for W = 320, health sits centred
    // at 2 × 80 + 40 = 200.
    const int centre = slot * (W / 4) + W / 8;
    canvas_.frame(centre - W / 8 + 2, t + 3, W / 4 - 4, 26, 0xFF2E2B27);
    const int valueCount = int(value.size()), labelCount = int(std::string_view(label).size());
    // Centring assumes 4 px per character at scale 1 with no trailing gap, times the scale: "100%"
    // at scale 3 is 4 × 12 − 3 = 45 px wide.
    canvas_.text(value, centre - std::max(valueCount * 12 - 3, 0) / 2, t + 6, 3, 0xFFD8352A, 1);
    canvas_.text(label, centre - std::max(labelCount * 4 - 1, 0) / 2, t + 23, 1, 0xFFC9C0B0, 1);
  }
  // The face is 12 characters wide at scale 2, giving 24 px, so −12 centres it in slot 1.
  canvas_.sprite(kFace, W / 8 + W / 4 - 12, t + 4, 2, palette(), false);
}

} // namespace noctivar::scenes
