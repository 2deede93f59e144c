// A first-person corridor shooter that plays itself: the pure model of the "retro-shooter" scene.
// A marine patrols a braided maze of tech-base corridors along random routes, shoots the demons it
// faces, and its ammunition, health and armour tick in a status bar. It owns its canvas and draws the
// view, the weapon and the status bar into it; the scene only presents the canvas.
#pragma once

#include "engine/FixedStep.h"
#include "engine/PixelCanvas.h"
#include "engine/SceneRandom.h"
#include "engine/SceneSettings.h"
#include "scenes/shared/RayMap.h"
#include "scenes/shared/Raycaster.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace noctivar::scenes {

class RetroShooterGame {
public:
  struct Config {
    float walk = 1.2f;
    int demonCount = 10;
    bool showStatus = true;
    bool showWeapon = true;
    float crt = 0.35f;
    // From the scene's settings: "walk", "demons", "statusBar", "weapon", "crt".
    static Config from(const engine::SceneSettings& settings);
  };

  struct Demon {
    enum class State { idle, pain, dying, dead };
    Float2 position;
    State state = State::idle;
    float timer = 0; // seconds left in the state
    float phase = 0; // animation clock in seconds, wrapped at demonClockWrap
    friend bool operator==(const Demon&, const Demon&) = default;
  };

  static constexpr float pi = 3.1415925f;
  static constexpr float twoPi = 6.283185f;
  static constexpr float fourPi = 4 * pi;
  // Sixteen 0.8 s walk cycles (two frames of 0.4 s): wrapping at anything else cuts a frame short.
  static constexpr float demonClockWrap = 16 * 0.8f;

  RetroShooterGame(const Config& config, uint64_t seed);
  // The props point at the game's own sprite textures: no copies.
  RetroShooterGame(const RetroShooterGame&) = delete;
  RetroShooterGame& operator=(const RetroShooterGame&) = delete;

  void update(double dt);
  // Sizes the canvas for a drawable of this aspect: 200 rows, 240 to 560 columns.
  void resize(double width, double height);
  // Brings the canvas up to date (nothing when unchanged).
  void draw();

  const engine::PixelCanvas& canvas() const { return canvas_; }
  // Whether the canvas's shape differs from the drawable's (an upright or very wide screen): it is
  // then shown whole with its own aspect rather than stretched.
  bool letterboxed() const { return letterboxed_; }
  const Config& config() const { return config_; }
  const Raycaster& raycaster() const { return raycaster_; }
  const RayMap& map() const { return map_; }
  Float2 position() const { return position_; }
  float angle() const { return angle_; }
  const std::vector<Float2>& route() const { return route_; }
  float walkPhase() const { return walkPhase_; }
  const std::vector<Demon>& demons() const { return demons_; }
  float fireCooldown() const { return fireCooldown_; }
  float flash() const { return flash_; }
  int ammo() const { return ammo_; }
  int health() const { return health_; }
  int armor() const { return armor_; }
  const engine::SceneRandom& random() const { return random_; }
  double time() const { return time_; }
  const std::vector<RaySprite>& props() const { return props_; }
  const std::vector<RayTexture>& slimeFrames() const { return slimeFrames_; }
  const std::vector<RayTexture>& demonFrames() const { return demonFrames_; }
  const std::vector<RayTexture>& deathFrames() const { return deathFrames_; }
  int viewHeight() const { return config_.showStatus ? canvas_.height() - 32 : canvas_.height(); }
  // The camera of the view.
  RayCamera camera() const;
  // The sprites of the next frame: the props, then the demons that show.
  std::vector<RaySprite> sprites() const;

  // Whether the straight line to `target` passes only open squares (the end points not tested).
  bool lineOfSight(Float2 target) const;
  // An angle difference brought into [−π, π] by whole turns; never hangs, and a NaN or infinity
  // gives 0.
  static float wrapAngle(float a);
  // 16 × 16 art rows to a 32 × 32 texture, two texels a character; other characters transparent.
  static RayTexture sprite(const std::vector<std::string>& rows);
  static const std::map<char, uint32_t>& palette();

  // Test hooks: put the marine, the level and the demons into a given position.
  void setMap(RayMap map) { map_ = std::move(map); }
  void setPose(Float2 position, float angle, std::vector<Float2> route);
  std::vector<Demon>& demonsForTest() { return demons_; }
  void setAmmo(int ammo) { ammo_ = ammo; }
  void setHealth(int health) { health_ = health; }
  void setFireCooldown(float cooldown) { fireCooldown_ = cooldown; }

private:
  void buildTextures(int64_t seed);
  void buildLevel();
  void simulate(float d);
  void drawWeapon(int viewHeight);
  void drawStatusBar(int top);
  std::vector<Int2> openSquares() const;
  // One value of next() modulo the count; nothing is drawn for an empty list.
  template <class T> const T* choose(const std::vector<T>& list);
  void appendSprites(std::vector<RaySprite>& out) const;

  Config config_;
  RayMap map_;
  Float2 position_{1.5f, 1.5f};
  float angle_ = 0;
  std::vector<Float2> route_;
  float walkPhase_ = 0;
  std::vector<Demon> demons_;
  float fireCooldown_ = 2;
  float flash_ = 0;
  int ammo_ = 50;
  int health_ = 100;
  int armor_ = 0;
  engine::SceneRandom random_;
  engine::FixedStep clock_{1.0 / 120};
  double time_ = 0;
  Raycaster raycaster_;
  std::vector<RayTexture> slimeFrames_;
  std::vector<RayTexture> demonFrames_;
  std::vector<RayTexture> deathFrames_;
  RayTexture barrel_, lamp_;
  std::vector<RaySprite> props_;
  engine::PixelCanvas canvas_{320, 200, 0xFF000000};
  int slimeFrame_ = 0;
  std::vector<RaySprite> frameSprites_; // reused every frame
  bool letterboxed_ = false;
  bool dirty_ = true;                   // the canvas lags behind the model
};

} // namespace noctivar::scenes
