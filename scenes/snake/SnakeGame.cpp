/*
 * Runs a self-playing snake game and draws it into its own pixel canvas. update passes time
 * through clock_, a FixedStep of 1/120 s, to tick, which moves the snake once per stepInterval
 * using chooseMove. chooseMove relies on path (a breadth-first search) and on freeSpace (a capped
 * flood fill); both only read snake_. A game ends in a blink period when no move exists or the
 * board is full, and newGame then restarts it while keeping the best score. Every change to the
 * picture bumps picture_, which draw compares with drawn_ to skip redrawing frames that have not
 * changed.
 */
#include "scenes/snake/SnakeGame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace noctivar::scenes {

using engine::PixelCanvas;

SnakeGame::Config SnakeGame::Config::from(const engine::SceneSettings& settings) {
  Config c;
  std::string board = settings.choice("board");
  if (board == "small") {
    c.cols = 16;
    c.rows = 9;
  } else if (board == "large") {
    c.cols = 32;
    c.rows = 18;
  } else {
    c.cols = 22;
    c.rows = 12;
  }
  // A missing or non-finite speed counts as 1 move/s, and any speed below 1 is raised to 1, so the
  // interval is at most 1 s; speed 12 gives 1/12 s.
  double speed = settings.values().count("speed") ? settings.number("speed") : 1;
  c.stepInterval = 1.0 / std::max(std::isfinite(speed) ? speed : 1.0, 1.0);
  c.showScore = settings.boolean("score");
  std::string screen = settings.choice("screen");
  if (screen == "grey") {
    c.lit = 0xFF2B2F2A;
    c.unlit = 0xFFA9B0A3;
    c.background = 0xFFB5BCAF;
  } else if (screen == "blue") {
    c.lit = 0xFF0E2233;
    c.unlit = 0xFF74A6C7;
    c.background = 0xFF7FB3D5;
  } else {
    c.lit = 0xFF26331A;
    c.unlit = 0xFF9BBC4E;
    c.background = 0xFFA7C957;
  }
  return c;
}

SnakeGame::SnakeGame(const Config& config, uint64_t seed) : config_(config), random_(seed) {
  // The board is at least 1x1, so the searches never work on zero cells.
  config_.cols = std::max(config_.cols, 1);
  config_.rows = std::max(config_.rows, 1);
  // The canvas is 4 pixels per cell plus a 2-pixel border on each side across, and the 9-row score
  // strip plus 4 rows down; the medium 22x12 board gives 92x61.
  canvas_.resize(cell * config_.cols + 4, cell * config_.rows + 13, config_.background);
  newGame();
}

void SnakeGame::newGame() {
  // The snake starts four cells long, heading right; with 22 columns and 12 rows the head is at
  // (5, 6) and the tail at (2, 6).
  P head{config_.cols / 4, config_.rows / 2};
  snake_ = {head, {head.x - 1, head.y}, {head.x - 2, head.y}, {head.x - 3, head.y}};
  direction_ = {1, 0};
  // best_ takes in the finished game's score before the reset; on the first call score_ is still
  // 0.
  best_ = std::max(best_, score_);
  score_ = 0;
  placeFood();
  ++games_;
  ++picture_;
}

void SnakeGame::placeFood() {
  std::vector<char> taken(static_cast<size_t>(config_.cols * config_.rows), 0);
  for (P p : snake_)
    if (inBoard(p)) taken[static_cast<size_t>(indexOf(p))] = 1;
  std::vector<P> free;
  for (int y = 0; y < config_.rows; ++y)
    for (int x = 0; x < config_.cols; ++x)
      if (!taken[static_cast<size_t>(y * config_.cols + x)]) free.push_back({x, y});
  // With no free cell left, the food stays where it was.
  if (free.empty()) return;
  food_ = free[static_cast<size_t>(random_.integer(static_cast<int64_t>(free.size())))];
}

std::vector<SnakeGame::P> SnakeGame::neighbours(P p) const {
  std::vector<P> out;
  out.reserve(4);
  for (P n : {P{p.x + 1, p.y}, P{p.x - 1, p.y}, P{p.x, p.y + 1}, P{p.x, p.y - 1}})
    if (inBoard(n)) out.push_back(n);
  return out;
}

// Breadth-first search from body.front() to target through cells off the body. The last segment is
// not blocked because it will have moved away by the time the head arrives, and target is
// unblocked even when it lies on the body. Returns the cells after the start up to and including
// target, so front() is the first move; when target is the start, the result is just target.
std::optional<std::vector<SnakeGame::P>> SnakeGame::path(P target, const std::vector<P>& body) const {
  if (body.empty()) return std::nullopt;
  const P start = body.front();
  const size_t cells = static_cast<size_t>(config_.cols * config_.rows);
  std::vector<char> blocked(cells, 0), visited(cells, 0);
  std::vector<int> parent(cells, -1);
  for (size_t i = 0; i + 1 < body.size(); ++i)
    if (inBoard(body[i])) blocked[static_cast<size_t>(indexOf(body[i]))] = 1;
  if (inBoard(target)) blocked[static_cast<size_t>(indexOf(target))] = 0;

  std::vector<P> queue{start};
  if (inBoard(start)) visited[static_cast<size_t>(indexOf(start))] = 1;
  bool found = false;
  for (size_t head = 0; head < queue.size(); ++head) {
    P c = queue[head];
    if (c == target) {
      found = true;
      break;
    }
    for (P n : neighbours(c)) {
      size_t i = static_cast<size_t>(indexOf(n));
      if (visited[i] || blocked[i]) continue;
      visited[i] = 1;
      // -1 marks a start that lies off the board, which ends the walk back.
      parent[i] = inBoard(c) ? indexOf(c) : -1;
      queue.push_back(n);
    }
  }
  if (!found) return std::nullopt;

  std::vector<P> result{target};
  P c = target;
  while (inBoard(c)) {
    int p = parent[static_cast<size_t>(indexOf(c))];
    if (p < 0) break;
    P q{p % config_.cols, p / config_.cols};
    // Stops before adding the start, so the result begins with the first step.
    if (q == start) break;
    result.push_back(q);
    c = q;
  }
  std::reverse(result.begin(), result.end());
  return result;
}

// Three tries in order: take the food if, after eating, the snake could still reach its own tail;
// else follow the tail; else take the free neighbour with the most reachable space. Null when
// every neighbour is blocked.
std::optional<SnakeGame::P> SnakeGame::chooseMove() const {
  if (snake_.empty()) return std::nullopt;
  const P head = snake_.front(), tail = snake_.back();

  if (auto p = path(food_, snake_); p && !p->empty()) {
    // Simulates the walk. Each step pushes a new head and drops the tail, except the last step,
    // where eating makes the snake grow: a 4-cell snake on a 3-step path ends up 5 long.
    std::vector<P> body = snake_;
    for (size_t i = 0; i < p->size(); ++i) {
      body.insert(body.begin(), (*p)[i]);
      if (i + 1 < p->size()) body.pop_back();
    }
    // A body of 3 or fewer cells is taken as unable to trap itself. Otherwise the food move is
    // kept only if the new head can still reach the new tail.
    if (body.size() <= 3 || path(body.back(), body)) return p->front();
  }

  // Following the tail needs at least 4 segments.
  if (snake_.size() >= 4)
    if (auto p = path(tail, snake_); p && !p->empty()) return p->front();

  std::optional<P> best;
  int bestSpace = 0;
  for (P n : neighbours(head)) {
    // The tail cell is allowed, since it moves away on this step.
    bool body = std::find(snake_.begin(), snake_.end() - 1, n) != snake_.end() - 1;
    if (body) continue;
    // The first free neighbour is taken as it is; on a tie the earlier one in the order right,
    // left, down, up is kept.
    if (!best) {
      best = n;
      bestSpace = freeSpace(n);
    } else if (int space = freeSpace(n); space > bestSpace) {
      best = n;
      bestSpace = space;
    }
  }
  return best;
}

// Counts the start plus the cells reachable from it through cells not on the snake. The search
// stops once the count passes 199, so the result can go a few cells past 200.
int SnakeGame::freeSpace(P start) const {
  const size_t cells = static_cast<size_t>(config_.cols * config_.rows);
  std::vector<char> blocked(cells, 0), seen(cells, 0);
  for (P p : snake_)
    if (inBoard(p)) blocked[static_cast<size_t>(indexOf(p))] = 1;
  int count = 1;
  if (inBoard(start)) seen[static_cast<size_t>(indexOf(start))] = 1;
  std::vector<P> stack{start};
  while (!stack.empty()) {
    P c = stack.back();
    stack.pop_back();
    if (count > 199) break;
    for (P n : neighbours(c)) {
      size_t i = static_cast<size_t>(indexOf(n));
      if (seen[i] || blocked[i]) continue;
      seen[i] = 1;
      ++count;
      stack.push_back(n);
    }
  }
  return count;
}

void SnakeGame::update(double dt) {
  clock_.advance(dt, [this](double step) { tick(step); });
}

// While the game blinks it is frozen and only counts down; when the countdown runs out, a new game
// starts.
void SnakeGame::tick(double step) {
  time_ += step;
  if (blink_ > 0) {
    blink_ -= step;
    if (blink_ <= 0) newGame();
    return;
  }
  stepTimer_ += step;
  // Catches up on every whole interval that has passed, so one long step can make several moves.
  // The blink_ check stops the loop once a game ends inside it.
  while (stepTimer_ >= config_.stepInterval && blink_ <= 0) {
    stepTimer_ -= config_.stepInterval;
    std::optional<P> m = chooseMove();
    if (!m) {
      blink_ = blinkTime;
      break;
    }
    const P head = snake_.front();
    direction_ = {m->x - head.x, m->y - head.y};
    // The new head goes in front; the tail is dropped below unless the food was eaten, which grows
    // the snake by one.
    snake_.insert(snake_.begin(), *m);
    ++moves_;
    ++picture_;
    if (*m == food_) {
      score_ += 9;
      // A snake that fills every cell ends the game, since there is no cell left for food.
      if (snake_.size() >= static_cast<size_t>(config_.cols) * static_cast<size_t>(config_.rows)) {
        blink_ = blinkTime;
        break;
      }
      placeFood();
    } else {
      snake_.pop_back();
    }
  }
}

void SnakeGame::setPosition(std::vector<P> snake, P food) {
  snake_ = std::move(snake);
  food_ = food;
  ++picture_;
}

void SnakeGame::draw() {
  // During the blink, the snake and food show for a quarter second and hide for the next; with
  // blink_ 1.5, 1.5 * 4 = 6 is even, so they show.
  bool visible = blink_ <= 0 || static_cast<int64_t>(blink_ * 4) % 2 == 0;
  // The canvas is redrawn only when the picture or the visibility has changed.
  if (drawn_ == picture_ && drawnVisible_ == visible) return;
  drawn_ = picture_;
  drawnVisible_ = visible;
  redraw();
}

void SnakeGame::redraw() {
  PixelCanvas& c = canvas_;
  const Config& k = config_;
  c.clear(k.background);
  bool visible = drawnVisible_;
  c.fillRect(2, top, cell * k.cols, cell * k.rows, k.unlit);
  c.frame(1, top - 1, cell * k.cols + 2, cell * k.rows + 2, k.lit);
  if (k.showScore) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", score_);
    c.text(buf, 2, 2, 1, k.lit, 1);
    std::snprintf(buf, sizeof buf, "HI %04d", std::max(score_, best_));
    int n = static_cast<int>(std::string(buf).size());
    // The width is counted as 4 pixels per character with no gap after the last, so the 7
    // characters of "HI 0123" take 27 pixels and end 2 pixels from the right edge.
    c.text(buf, c.width() - std::max(4 * n - 1, 0) - 2, 2, 1, k.lit, 1);
  }
  // Hidden blink frames keep the board and the score but leave out the snake and the food.
  if (!visible) return;
  for (size_t i = 0; i < snake_.size(); ++i) {
    P p = snake_[i];
    int px = cell * p.x + 2, py = cell * p.y + top;
    c.fillRect(px, py, 3, 3, k.lit);
    // A 1-pixel bridge across the gap to the next segment's 3-pixel block makes the body read as
    // one line.
    if (i + 1 < snake_.size()) {
      P n = snake_[i + 1];
      if (n.x == p.x + 1) c.fillRect(px + 3, py, 1, 3, k.lit);
      else if (n.x == p.x - 1) c.fillRect(px - 1, py, 1, 3, k.lit);
      else if (n.y == p.y + 1) c.fillRect(px, py + 3, 3, 1, k.lit);
      else if (n.y == p.y - 1) c.fillRect(px, py - 1, 3, 1, k.lit);
    }
  }
  if (!snake_.empty()) {
    P h = snake_.front();
    // The head's centre pixel, one right of px and one down from py, is cleared to the background.
    c.set(cell * h.x + 3, cell * h.y + 10, k.background);
  }
  P f = food_;
  // Food is four pixels around the centre of its cell's 3x3 block, with the centre left empty.
  c.set(cell * f.x + 3, cell * f.y + 9, k.lit);
  c.set(cell * f.x + 2, cell * f.y + 10, k.lit);
  c.set(cell * f.x + 4, cell * f.y + 10, k.lit);
  c.set(cell * f.x + 3, cell * f.y + 11, k.lit);
}

} // namespace noctivar::scenes
