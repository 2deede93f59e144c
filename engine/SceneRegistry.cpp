/*
 * Finds scene types in a catalogue by linear search on the exact id. It either returns the
 * selected type or makes one random draw over the enabled types when shuffle is on.
 */
#include "engine/SceneRegistry.h"

#include "engine/AppSettings.h"
#include "engine/SceneRandom.h"

#include <algorithm>
#include <vector>

namespace noctivar::engine {

const SceneType* SceneRegistry::type(std::span<const SceneType> catalogue, std::string_view id) {
  for (const auto& t : catalogue)
    if (t.descriptor().id == id) return &t;
  return nullptr;
}

const SceneType* SceneRegistry::resolve(std::span<const SceneType> catalogue, const AppSettings& settings,
                                        SceneRandom& random) {
  const SceneType* fallback = type(catalogue, "pipes");
  if (!settings.shuffle) {
    const SceneType* selected = type(catalogue, settings.selectedSceneID);
    return selected ? selected : fallback;
  }
  std::vector<const SceneType*> pool;
  for (const auto& t : catalogue) {
    const auto& ids = settings.enabledSceneIDs;
    // An empty enabled list puts every type in the pool; an enabled id that matches no type adds
    // nothing.
    if (ids.empty() || std::find(ids.begin(), ids.end(), t.descriptor().id) != ids.end()) pool.push_back(&t);
  }
  if (pool.empty()) return fallback;
  // Uses exactly one draw of `random`, so the same seed and settings pick the same type from the
  // same catalogue.
  return pool[static_cast<size_t>(random.integer(static_cast<int64_t>(pool.size())))];
}

} // namespace noctivar::engine
