// The catalogue: every scene type in catalogue order. The programs hand it to SceneRegistry's
// lookups; tests and benchmarks iterate it to cover every scene.
#pragma once

#include "engine/Scene.h"

#include <span>

namespace noctivar::scenes {

std::span<const engine::SceneType> catalogue();

} // namespace noctivar::scenes
