/*
 * Plays a falling-block game by itself. Pieces come from a shuffled bag of seven kinds. On each
 * spawn, every rotation and column is tried on a copy of the board and scored with weighted
 * height, hole, bumpiness and line terms to choose a target. simulate then spends one action per
 * interval (rotate toward the target, shift toward it, or fall) and locks the piece when it can
 * fall no further. Full rows stay marked for clearTime, are removed, and the next piece spawns. A
 * spawn with no placement fully on the board starts the fade, after which the board empties and
 * play restarts.
 */
#include "scenes/block-drop/BlockDropGame.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace noctivar::scenes {

namespace {

// Each shape sits in a box whose top-left cell is (0, 0). cells rotates kinds 0 and 1 in a 4-cell
// box and the others in a 3-cell box.
const std::array<BlockDropGame::Piece, 7> kShapes = {{
    {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
    {{{1, 0}, {2, 0}, {1, 1}, {2, 1}}},
    {{{1, 0}, {0, 1}, {1, 1}, {2, 1}}},
    {{{1, 0}, {2, 0}, {0, 1}, {1, 1}}},
    {{{0, 0}, {1, 0}, {1, 1}, {2, 1}}},
    {{{0, 0}, {0, 1}, {1, 1}, {2, 1}}},
    {{{2, 0}, {0, 1}, {1, 1}, {2, 1}}},
}};

BlockDropGame::RGB grey(float g) { return {g, g, g}; }

} // namespace

const std::array<BlockDropGame::RGB, 7>& BlockDropGame::neonColors() {
  static const std::array<RGB, 7> c = {{{0.1f, 0.95f, 1.0f},
                                        {1.0f, 0.92f, 0.15f},
                                        {0.8f, 0.3f, 1.0f},
                                        {0.25f, 1.0f, 0.35f},
                                        {1.0f, 0.25f, 0.35f},
                                        {0.25f, 0.45f, 1.0f},
                                        {1.0f, 0.6f, 0.1f}}};
  return c;
}

const std::array<BlockDropGame::RGB, 7>& BlockDropGame::pastelColors() {
  static const std::array<RGB, 7> c = {{{0.55f, 0.85f, 0.9f},
                                        {0.98f, 0.9f, 0.55f},
                                        {0.8f, 0.65f, 0.95f},
                                        {0.6f, 0.9f, 0.6f},
                                        {0.98f, 0.6f, 0.62f},
                                        {0.6f, 0.7f, 0.98f},
                                        {0.99f, 0.75f, 0.5f}}};
  return c;
}

const std::array<BlockDropGame::RGB, 7>& BlockDropGame::monoColors() {
  static const std::array<RGB, 7> c = {
      {grey(0.95f), grey(0.8f), grey(0.88f), grey(0.72f), grey(0.85f), grey(0.78f), grey(0.9f)}};
  return c;
}

BlockDropGame::Config BlockDropGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  c.width = static_cast<int>(std::clamp<int64_t>(settings.integer("width"), 8, 14));
  c.dropSpeed = static_cast<float>(settings.number("drop"));
  // Zero, negative, NaN (which fails > 0) and infinite speeds fall back to 1.4.
  if (!(c.dropSpeed > 0) || !std::isfinite(c.dropSpeed)) c.dropSpeed = 1.4f;
  c.ghost = settings.boolean("ghost");
  c.glow = static_cast<float>(settings.number("glow"));
  std::string palette = settings.choice("palette");
  // Any palette name other than "pastel" or "mono" gives the neon colours.
  c.colors = palette == "pastel" ? pastelColors() : palette == "mono" ? monoColors() : neonColors();
  return c;
}

BlockDropGame::Piece BlockDropGame::cells(int kind, int rotation) {
  Piece p = kShapes[static_cast<size_t>(std::clamp(kind, 0, 6))];
  const int n = kind <= 1 ? 3 : 2;
  // Normalises negative turns, so -1 becomes 3. Each quarter turn maps (x, y) to (n − y, x): with
  // n = 3, (0, 1) becomes (2, 0).
  const int k = ((rotation % 4) + 4) % 4;
  for (int i = 0; i < k; ++i)
    for (Cell& c : p) c = {n - c.y, c.x};
  return p;
}

BlockDropGame::BlockDropGame(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  // At least 4 columns keep the spawn column width / 2 − 2 at or right of 0.
  config_.width = std::max(config_.width, 4);
  board_.assign(static_cast<size_t>(config_.width * height), 0);
  // The first piece comes from nextKind_, so it must be drawn before spawn moves it into kind_.
  nextKind_ = drawFromBag();
  spawn();
}

int BlockDropGame::drawFromBag() {
  if (bag_.empty()) {
    bag_ = {0, 1, 2, 3, 4, 5, 6};
    // Shuffles by swapping each position from the back with one drawn at or below it. Pieces are
    // then taken from the back.
    for (int i = 6; i >= 1; --i) {
      int j = static_cast<int>(random_.integer(i + 1));
      if (i != j) std::swap(bag_[static_cast<size_t>(i)], bag_[static_cast<size_t>(j)]);
    }
  }
  int k = bag_.back();
  bag_.pop_back();
  return k;
}

bool BlockDropGame::fits(int kind, int rotation, int x, int y, const std::vector<int>& board) const {
  for (Cell c : cells(kind, rotation)) {
    int cx = x + c.x, cy = y + c.y;
    // Cells above the top (cy < 0) are allowed and are not looked up. The sides and the floor are
    // hard limits.
    if (cx < 0 || cx >= config_.width || cy > height - 1) return false;
    if (cy >= 0 && board[static_cast<size_t>(cy * config_.width + cx)] != 0) return false;
  }
  return true;
}

std::optional<int> BlockDropGame::dropY(int kind, int rotation, int x, const std::vector<int>& board) const {
  // Pieces spawn at row -2, so a column and rotation that do not fit there have no landing.
  if (!fits(kind, rotation, x, -2, board)) return std::nullopt;
  int y = -2;
  while (fits(kind, rotation, x, y + 1, board)) ++y;
  return y;
}

std::vector<int> BlockDropGame::fullRows(const std::vector<int>& board) const {
  std::vector<int> rows;
  for (int r = 0; r < height; ++r) {
    bool full = true;
    for (int c = 0; c < config_.width && full; ++c) full = board[static_cast<size_t>(r * config_.width + c)] != 0;
    if (full) rows.push_back(r);
  }
  return rows;
}

float BlockDropGame::score(const std::vector<int>& board) const {
  const int w = config_.width;
  std::vector<int> heights(static_cast<size_t>(w), 0);
  int holes = 0;
  for (int c = 0; c < w; ++c) {
    int top = -1;
    for (int r = 0; r < height; ++r) {
      bool filled = board[static_cast<size_t>(r * w + c)] != 0;
      if (filled && top < 0) top = r;
      if (!filled && top >= 0) ++holes;
    }
    // A column's height counts from its topmost filled cell. Every empty cell below that top
    // counts as a hole.
    heights[static_cast<size_t>(c)] = top < 0 ? 0 : height - top;
  }
  int aggregate = 0, bumpiness = 0;
  for (int c = 0; c < w; ++c) aggregate += heights[static_cast<size_t>(c)];
  for (int c = 0; c + 1 < w; ++c) bumpiness += std::abs(heights[static_cast<size_t>(c + 1)] - heights[static_cast<size_t>(c)]);
  int lines = static_cast<int>(fullRows(board).size());
  // Cleared lines are rewarded, while total height, holes and height steps between neighbouring
  // columns are penalised.
  return 0.76f * float(lines) - 0.51f * float(aggregate) - 0.36f * float(holes) - 0.18f * float(bumpiness);
}

void BlockDropGame::spawn() {
  kind_ = nextKind_;
  nextKind_ = drawFromBag();
  rotation_ = 0;
  // Spawns near the middle, two rows above the visible well.
  pos_ = {config_.width / 2 - 2, -2};
  ++spawns_;

  // Only placements that land with all four cells on the board count: one that leaves cells above
  // the top would lose them. Every candidate with a landing row still spends its draw.
  float best = -std::numeric_limits<float>::infinity();
  bool placeable = false;
  std::vector<int> copy;
  for (int r = 0; r < 4; ++r) {
    // Starting at -2 reaches column 0 for rotations whose cells start two columns into their box.
    for (int x = -2; x <= config_.width - 1; ++x) {
      std::optional<int> y = dropY(kind_, r, x, board_);
      if (!y) continue;
      copy = board_;
      bool onBoard = true;
      for (Cell c : cells(kind_, r)) {
        int cx = x + c.x, cy = *y + c.y;
        if (cy >= 0 && cy < height && cx >= 0 && cx < config_.width)
          copy[static_cast<size_t>(cy * config_.width + cx)] = kind_ + 1;
        else
          onBoard = false;
      }
      // The random term (below 0.01) breaks ties between equal boards.
      float value = score(copy) + 0.01f * static_cast<float>(random_.unit());
      if (onBoard && value > best) {
        best = value;
        targetX_ = x;
        targetRotation_ = r;
        placeable = true;
      }
    }
  }
  if (!placeable) {
    // Topped out: the game-over fade runs, then the well empties and play starts again.
    fade_ = 0.001f;
    ++gamesOver_;
  }
}

void BlockDropGame::lock() {
  for (Cell c : cells(kind_, rotation_)) {
    int cx = pos_.x + c.x, cy = pos_.y + c.y;
    // Cells off the board are dropped rather than written.
    if (cy >= 0 && cy < height && cx >= 0 && cx < config_.width)
      board_[static_cast<size_t>(cy * config_.width + cx)] = kind_ + 1;
  }
}

void BlockDropGame::update(double dt) {
  clock_.advance(dt, [this](double step) {
    time_ += step;
    simulate(static_cast<float>(step));
  });
}

void BlockDropGame::simulate(float dt) {
  if (fade_ > 0) {
    fade_ += dt;
    // After fadeTime the well, the line count and any clearing are reset, and a fresh piece
    // spawns.
    if (fade_ > fadeTime) {
      std::fill(board_.begin(), board_.end(), 0);
      lines_ = 0;
      fade_ = 0;
      clearing_.clear();
      spawn();
    }
    return;
  }
  if (!clearing_.empty()) {
    clearTimer_ -= dt;
    if (clearTimer_ > 0) return;
    const size_t w = static_cast<size_t>(config_.width);
    for (int r : clearing_) {
      // Rows are processed in ascending order. Removing row r and inserting an empty row on top
      // shifts only rows above r, so the later, lower indices stay valid.
      auto rowStart = board_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(r) * w);
      board_.erase(rowStart, rowStart + static_cast<std::ptrdiff_t>(w));
      board_.insert(board_.begin(), w, 0);
    }
    lines_ += static_cast<int>(clearing_.size());
    clearing_.clear();
    spawn();
    return;
  }
  stepTimer_ += dt;
  // With drop 1.4 an action comes about every 0.064 s.
  const float interval = 0.09f / config_.dropSpeed;
  while (stepTimer_ >= interval) {
    stepTimer_ -= interval;
    // One action per interval, in priority order: rotation first, then a sideways move, then a
    // fall. continue uses up further built-up time.
    if (rotation_ != targetRotation_ && fits(kind_, (rotation_ + 1) % 4, pos_.x, pos_.y, board_)) {
      rotation_ = (rotation_ + 1) % 4;
      continue;
    }
    if (pos_.x != targetX_) {
      int step = pos_.x < targetX_ ? 1 : -1;
      // A blocked sideways move falls through to the fall, so the piece still descends.
      if (fits(kind_, rotation_, pos_.x + step, pos_.y, board_)) {
        pos_.x += step;
        continue;
      }
    }
    if (fits(kind_, rotation_, pos_.x, pos_.y + 1, board_)) {
      ++pos_.y;
      continue;
    }
    lock();
    std::vector<int> full = fullRows(board_);
    if (!full.empty()) {
      clearing_ = std::move(full);
      clearTimer_ = clearTime;
    } else {
      spawn();
    }
    // The loop stops once the piece locks, leaving the remaining time in stepTimer_ for the next
    // piece or after the clear.
    break;
  }
}

} // namespace noctivar::scenes
