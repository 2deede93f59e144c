/*
 * Sorts scene ids into the library's four sections with a fixed table and turns sections into and
 * out of their names. It filters a catalogue of scene types into descriptor lists and supplies the
 * pipes scene as the fallback descriptor. Ids missing from the table fall into originals.
 */
#include "app/SceneCategories.h"

#include "engine/SceneRegistry.h"
#include "scenes/pipes/PipesScene.h"

#include <string>
#include <unordered_map>

namespace noctivar::app {

namespace {

// The table is a function-local static, built once on first use and shared by every later lookup.
const std::unordered_map<std::string_view, SceneCategory>& table() {
  using enum SceneCategory;
  static const std::unordered_map<std::string_view, SceneCategory> categories{
      {"fbi-warning", originals},  {"blue-screen", originals},

      {"pipes", retro},            {"starfield", retro},        {"polygons", retro},
      {"digital-rain", retro},     {"maze-3d", retro},          {"corner-bounce", retro},
      {"classic-stars", retro},    {"bezier", retro},           {"text-3d", retro},
      {"morph-box", retro},        {"orbs", retro},             {"aquarium", retro},

      {"snake", games},            {"paddle-ball", games},      {"retro-shooter", games},
      {"block-drop", games},       {"pixel-invaders", games},   {"brick-breaker", games},

      {"flip-clock", clocks},      {"station-clock", clocks},   {"travel-alarm", clocks},
      {"binary-clock", clocks},
  };
  return categories;
}

} // namespace

std::string_view SceneCategories::rawValue(SceneCategory category) {
  switch (category) {
  case SceneCategory::originals: return "originals";
  case SceneCategory::retro: return "retro";
  case SceneCategory::games: return "games";
  case SceneCategory::clocks: return "clocks";
  }
  // This is reached only for a value outside the four enumerators, such as an integer cast to the
  // enum.
  return "originals";
}

// Because it searches `allCases` through `rawValue`, parsing always matches the names written out.
// Matching is exact, so "Retro" gives nothing.
std::optional<SceneCategory> SceneCategories::fromRaw(std::string_view raw) {
  for (auto c : allCases)
    if (rawValue(c) == raw) return c;
  return std::nullopt;
}

SceneCategory SceneCategories::category(std::string_view sceneID) {
  auto it = table().find(sceneID);
  // For example, "pipes" gives retro, while an id the table lacks, such as a newly added scene,
  // gives originals.
  return it == table().end() ? SceneCategory::originals : it->second;
}

std::vector<engine::SceneDescriptor> SceneCategories::descriptors(std::span<const engine::SceneType> catalogue) {
  std::vector<engine::SceneDescriptor> out;
  out.reserve(catalogue.size());
  for (const auto& type : catalogue) out.push_back(type.descriptor());
  return out;
}

std::vector<engine::SceneDescriptor> SceneCategories::scenes(SceneCategory category,
                                                             std::span<const engine::SceneType> catalogue) {
  std::vector<engine::SceneDescriptor> out;
  for (const auto& type : catalogue)
    if (SceneCategories::category(type.descriptor().id) == category) out.push_back(type.descriptor());
  return out;
}

const engine::SceneDescriptor& SceneCategories::fallbackDescriptor() { return scenes::PipesScene::descriptor(); }

const engine::SceneDescriptor& SceneCategories::descriptorOrFallback(std::span<const engine::SceneType> catalogue,
                                                                     std::string_view id) {
  // A null result from the registry means `id` names no scene in `catalogue`.
  if (const auto* type = engine::SceneRegistry::type(catalogue, id)) return type->descriptor();
  return fallbackDescriptor();
}

} // namespace noctivar::app
