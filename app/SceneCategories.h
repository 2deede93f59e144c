// The library's four sections and the list of all scene descriptors; only the app has them.
#pragma once

#include "engine/Scene.h"
#include "engine/SceneDescriptor.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace noctivar::app {

enum class SceneCategory { originals, retro, games, clocks };

class SceneCategories {
public:
  // The sections in the grid's order.
  static constexpr std::array<SceneCategory, 4> allCases{SceneCategory::originals, SceneCategory::retro,
                                                         SceneCategory::games, SceneCategory::clocks};

  // The case name: "originals", "retro", "games", "clocks".
  static std::string_view rawValue(SceneCategory category);
  // Nothing for any other text.
  static std::optional<SceneCategory> fromRaw(std::string_view raw);

  // The category of a scene id; an id the table does not hold counts as originals.
  static SceneCategory category(std::string_view sceneID);

  // Every descriptor of `catalogue`, in catalogue order.
  static std::vector<engine::SceneDescriptor> descriptors(std::span<const engine::SceneType> catalogue);
  // The descriptors of `catalogue` in one category, in catalogue order.
  static std::vector<engine::SceneDescriptor> scenes(SceneCategory category,
                                                     std::span<const engine::SceneType> catalogue);

  // The scene the app falls back to when an id names no scene: the default scene, "pipes".
  static const engine::SceneDescriptor& fallbackDescriptor();
  // The descriptor of the scene `id` names in `catalogue`, else fallbackDescriptor().
  static const engine::SceneDescriptor& descriptorOrFallback(std::span<const engine::SceneType> catalogue,
                                                              std::string_view id);
};

} // namespace noctivar::app
