// The ordered catalogue of scene types, lookup by id and selection by the shared settings.
#pragma once

#include "engine/Scene.h"

#include <span>
#include <string_view>

namespace noctivar::engine {

struct AppSettings;
class SceneRandom;

class SceneRegistry {
public:
  // Every scene type in catalogue order. Defined by the scenes library (scenes/Catalogue.cpp), so
  // the engine never includes a scene.
  static std::span<const SceneType> all();

  // The first type of all() whose descriptor id equals `id` exactly; null when none does.
  static const SceneType* type(std::string_view id);

  // The type to play: the selected scene, or one draw from the shuffle pool; "pipes" as fallback.
  // Null only when the catalogue has no "pipes" (never in a full build).
  static const SceneType* resolve(const AppSettings& settings, SceneRandom& random);

  // The same rules over any catalogue; all() is the one the programs use.
  static const SceneType* type(std::span<const SceneType> catalogue, std::string_view id);
  static const SceneType* resolve(std::span<const SceneType> catalogue, const AppSettings& settings,
                                  SceneRandom& random);
};

} // namespace noctivar::engine
