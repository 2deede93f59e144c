// Lookup by id and selection by the shared settings over an ordered catalogue of scene types.
#pragma once

#include "engine/Scene.h"

#include <span>
#include <string_view>

namespace noctivar::engine {

struct AppSettings;
class SceneRandom;

// The rules over a catalogue; the programs pass scenes::catalogue() (scenes/Catalogue.h), so the
// engine never includes a scene.
class SceneRegistry {
public:
  // The first type of `catalogue` whose descriptor id equals `id` exactly; null when none does.
  static const SceneType* type(std::span<const SceneType> catalogue, std::string_view id);
  // The type to play: the selected scene, or one draw from the shuffle pool; "pipes" as fallback.
  // Null only when the catalogue has no "pipes" (never in a full build).
  static const SceneType* resolve(std::span<const SceneType> catalogue, const AppSettings& settings,
                                  SceneRandom& random);
};

} // namespace noctivar::engine
