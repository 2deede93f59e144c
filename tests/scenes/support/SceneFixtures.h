// What the scene tests share outside the GPU: raw settings for a model's config, catalogue
// positions, and the fixed fields every descriptor carries.
#pragma once

#include "engine/SceneDescriptor.h"
#include "engine/SceneSettings.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace noctivar::scenes::scenetest {

// Settings holding exactly `values`, unresolved against any schema (what a model's Config::from
// reads: missing keys and values of another kind stay as they are).
inline engine::SceneSettings rawSettings(std::map<std::string, engine::SettingValue> values) {
  engine::SceneSettings s;
  s.values() = std::move(values);
  return s;
}

// The place of `id` in catalogue order; -1 when the catalogue has no such scene.
inline int catalogueIndex(std::string_view id) {
  const auto all = noctivar::scenes::catalogue();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].descriptor().id == id) return int(i);
  return -1;
}

struct DescriptorText {
  std::string id;
  std::string name;
  std::string summary;
  double thumbnailWarmup = 0;
};

// A scene's descriptor: its own id, name, summary, warm-up and settings schema, with the author
// "NOCTIVAR" and version "1.0" that every scene shares.
inline void expectDescriptor(const engine::SceneDescriptor& d, const DescriptorText& expected,
                             const std::vector<engine::SettingSpec>& settings) {
  SCOPED_TRACE(expected.id);
  EXPECT_EQ(d.id, expected.id);
  EXPECT_EQ(d.name, expected.name);
  EXPECT_EQ(d.author, "NOCTIVAR");
  EXPECT_EQ(d.version, "1.0");
  EXPECT_EQ(d.summary, expected.summary);
  EXPECT_EQ(d.thumbnailWarmup, expected.thumbnailWarmup);
  EXPECT_EQ(d.settings, settings);
}

} // namespace noctivar::scenes::scenetest
