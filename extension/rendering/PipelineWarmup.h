// Compiles the pipelines of the scene the first window will most likely play while the process
// starts, before the first acquire arrives.
//
// A thread opens the GPU device, builds that scene, draws one small frame (llvmpipe compiles a
// shader's code at its first draw) and ends; its GL context, with every program and compiled
// shader, then waits in the device for the next thread that needs one. A renderer that starts
// while the warm-up still runs does not wait for it: compiling during its own first frame overlaps
// with drawing that frame on llvmpipe, which ends sooner than waiting and then drawing; the warmed
// context then serves the next renderer (another display, a restart).
#pragma once

#include "engine/AppSettings.h"
#include "engine/Scene.h"

#include <functional>
#include <optional>
#include <span>
#include <thread>

namespace noctivar::extension {

class PipelineWarmup {
public:
  // Starts the warm-up thread and returns it at once: the caller owns it and joins it before the
  // GPU device goes (at the latest when its own scope ends). The scene is the one `readSettings`
  // selects ("pipes" when it selects none of `catalogue` or reads nothing); when shuffling, the
  // selected one all the same. Only one warm-up is kept: a second call waits for the first.
  [[nodiscard]] static std::thread begin(std::span<const engine::SceneType> catalogue,
                                         std::function<std::optional<engine::AppSettings>()> readSettings);
  // Returns once a warm-up begun earlier has ended (at once when none was begun).
  static void wait();

  // The scene a warm-up plays for `settings`: the selected one, else "pipes"; null when neither exists.
  static const engine::SceneType* sceneFor(std::span<const engine::SceneType> catalogue,
                                           const engine::AppSettings& settings);
};

} // namespace noctivar::extension
