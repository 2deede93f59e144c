// The catalogue's ids as test parameters, so every scene (including ones added later) gets the
// catalogue-wide tests without a line of its own.
#pragma once

#include "engine/SceneRegistry.h"
#include "scenes/Catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace noctivar::scenes::cataloguetest {

inline std::vector<std::string> ids() {
  std::vector<std::string> out;
  for (const auto& type : catalogue()) out.push_back(type.descriptor().id);
  return out;
}

inline const engine::SceneType& typeOf(const std::string& id) {
  const engine::SceneType* type = engine::SceneRegistry::type(catalogue(), id);
  if (!type) throw std::logic_error("no scene " + id);
  return *type;
}

// "block-drop" -> "block_drop": test names allow only letters, digits and underscores.
inline std::string testName(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// Odd shapes every scene must survive: the smallest target and two extreme strips.
struct Shape {
  int width;
  int height;
};
inline const Shape shapes[] = {{1, 1}, {16, 4096}, {4096, 16}};

} // namespace noctivar::scenes::cataloguetest
