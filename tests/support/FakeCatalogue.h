// A catalogue of the 24 scene ids in catalogue order, with descriptors only (no scene is ever built
// from it), for tests of code that walks the catalogue.
#pragma once

#include "engine/Scene.h"
#include "engine/SettingSpec.h"

#include <array>
#include <cctype>
#include <span>
#include <string>
#include <utility>

namespace noctivar::testing {

inline constexpr std::array<const char*, 24> catalogueIDs{
    "pipes",          "starfield",     "polygons",     "snake",        "paddle-ball", "digital-rain",
    "retro-shooter",  "maze-3d",       "block-drop",   "corner-bounce", "pixel-invaders", "brick-breaker",
    "fbi-warning",    "flip-clock",    "classic-stars", "blue-screen",  "bezier",      "text-3d",
    "morph-box",      "station-clock", "orbs",         "aquarium",     "travel-alarm", "binary-clock"};

// "paddle-ball" -> "Paddle-ball": a name that differs from the id.
inline std::string fakeSceneName(const std::string& id) {
  std::string name = id;
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

template <size_t I> const engine::SceneDescriptor& fakeDescriptor() {
  static const engine::SceneDescriptor d{catalogueIDs[I], fakeSceneName(catalogueIDs[I]), "NOCTIVAR", "1.0", "",
                                         {engine::playbackSpeedSpec()}, 0.5 * I};
  return d;
}

template <size_t... I> std::array<engine::SceneType, sizeof...(I)> makeFakeCatalogue(std::index_sequence<I...>) {
  return {engine::SceneType{&fakeDescriptor<I>, nullptr}...};
}

// All 24, in catalogue order.
inline std::span<const engine::SceneType> fakeCatalogue() {
  static const auto types = makeFakeCatalogue(std::make_index_sequence<24>{});
  return types;
}

} // namespace noctivar::testing
