// Compiles the pipelines of the scene the first window will most likely play while the process
// starts, before the first acquire arrives.
//
// A thread opens the GPU device, builds that scene, draws one small frame (llvmpipe compiles a
// shader's code at its first draw) and ends; its GL context, with every program and compiled
// shader, then waits in the device for the next thread that needs one. A renderer waits for a warm
// -up still running before it builds its scene, so that it takes that context over instead of
// compiling the same shaders again beside it.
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
