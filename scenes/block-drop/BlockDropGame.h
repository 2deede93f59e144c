// The falling-block puzzle that plays itself: the pure model of the "block-drop" scene. Pieces come
// from a seeded 7-bag, a placement search picks each piece's column and rotation, the piece walks
// there one action per drop interval, full rows flash and are removed, and a game that can no longer
// place a piece fades out and starts over on an empty well.
#pragma once

#include "engine/FixedStep.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace noctivar::scenes {

class BlockDropGame {
public:
  struct Cell {
    int x = 0;
    int y = 0;
    friend bool operator==(const Cell&, const Cell&) = default;
  };
  using Piece = std::array<Cell, 4>;
  using RGB = std::array<float, 3>;

  struct Config {
    int width = 10;         // 8 to 14 columns
    float dropSpeed = 1.4f; // "drop"
    bool ghost = true;
    float glow = 0.5f;
    std::array<RGB, 7> colors = neonColors();
    // From the scene's settings: "width", "drop", "ghost", "glow", "palette".
    static Config from(const engine::SceneSettings& settings);
  };

  static constexpr int height = 20;
  static constexpr float clearTime = 0.35f;
  static constexpr float fadeTime = 1.2f;

  static const std::array<RGB, 7>& neonColors();
  static const std::array<RGB, 7>& pastelColors();
  static const std::array<RGB, 7>& monoColors();
  // The cells of a kind (0 to 6) in a rotation (any integer; taken modulo 4).
  static Piece cells(int kind, int rotation);

  BlockDropGame(const Config& config, uint64_t seed);

  void update(double dt);
  void simulate(float dt);

  int width() const { return config_.width; }
  const Config& config() const { return config_; }
  const std::vector<int>& board() const { return board_; }
  int at(int x, int y) const { return board_[static_cast<size_t>(y * config_.width + x)]; }
  int kind() const { return kind_; }
  int rotation() const { return rotation_; }
  Cell pos() const { return pos_; }
  int targetX() const { return targetX_; }
  int targetRotation() const { return targetRotation_; }
  int nextKind() const { return nextKind_; }
  const std::vector<int>& bag() const { return bag_; }
  const std::vector<int>& clearing() const { return clearing_; }
  float clearTimer() const { return clearTimer_; }
  float fade() const { return fade_; }
  int lines() const { return lines_; }
  double time() const { return time_; }
  const engine::SceneRandom& random() const { return random_; }
  // Pieces spawned since construction, and games ended by topping out.
  int64_t spawns() const { return spawns_; }
  int64_t gamesOver() const { return gamesOver_; }

  // The fit rule: every cell in the well's columns and not below the last row, and every cell on the
  // board empty; cells above the board never collide.
  bool fits(int kind, int rotation, int x, int y, const std::vector<int>& board) const;
  // The lowest row the piece reaches falling from row −2 at column x; none when it does not fit there.
  std::optional<int> dropY(int kind, int rotation, int x, const std::vector<int>& board) const;
  std::vector<int> fullRows(const std::vector<int>& board) const;
  // The placement value of a board (higher is better).
  float score(const std::vector<int>& board) const;

  // Test hook: replaces the board (width × 20 cells, row-major).
  void setBoard(std::vector<int> board) { board_ = std::move(board); }
  // Test hook: spawns the next piece now.
  void spawnNow() { spawn(); }

private:
  int drawFromBag();
  void spawn();
  void lock();

  Config config_;
  std::vector<int> board_;
  int kind_ = 0;
  int rotation_ = 0;
  Cell pos_{};
  int targetX_ = 0;
  int targetRotation_ = 0;
  int nextKind_ = 0;
  std::vector<int> bag_;
  float stepTimer_ = 0;
  std::vector<int> clearing_;
  float clearTimer_ = 0;
  float fade_ = 0;
  int lines_ = 0;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  int64_t spawns_ = 0;
  int64_t gamesOver_ = 0;
};

} // namespace noctivar::scenes
