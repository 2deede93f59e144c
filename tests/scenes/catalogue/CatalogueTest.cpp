// Every scene of the catalogue: a sound settings schema, and a model that survives odd sizes
// without a GPU device.
#include "CatalogueCases.h"

#include "engine/SceneSettings.h"
#include "scenes/Catalogue.h"

#include <cmath>
#include <set>

using namespace noctivar;
using namespace noctivar::scenes::cataloguetest;
using engine::SettingSpec;

TEST(Catalogue, IdsAreUniqueAndPipesComesFirst) {
  auto all = scenes::catalogue();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].descriptor().id, "pipes");
  std::set<std::string> seen;
  for (const auto& type : all) EXPECT_TRUE(seen.insert(type.descriptor().id).second) << type.descriptor().id;
}

class CatalogueScene : public testing::TestWithParam<std::string> {
protected:
  const engine::SceneType& type() const { return typeOf(GetParam()); }
  const engine::SceneDescriptor& descriptor() const { return type().descriptor(); }
};

TEST_P(CatalogueScene, DescriptorIsComplete) {
  const auto& d = descriptor();
  EXPECT_FALSE(d.name.empty());
  EXPECT_EQ(d.author, "NOCTIVAR");
  EXPECT_FALSE(d.version.empty());
  EXPECT_FALSE(d.summary.empty());
  EXPECT_TRUE(std::isfinite(d.thumbnailWarmup) && d.thumbnailWarmup >= 0);
  EXPECT_EQ(&type().descriptor(), &type().descriptor()) << "built once, handed out by reference";
}

TEST_P(CatalogueScene, SchemaIsSound) {
  const auto& settings = descriptor().settings;
  ASSERT_FALSE(settings.empty());
  EXPECT_EQ(settings[0], engine::playbackSpeedSpec()) << "playback speed heads every schema";
  std::set<std::string> keys;
  for (const SettingSpec& spec : settings) {
    SCOPED_TRACE(spec.key);
    EXPECT_FALSE(spec.key.empty());
    EXPECT_FALSE(spec.title.empty());
    EXPECT_TRUE(keys.insert(spec.key).second) << "duplicate key";
    EXPECT_EQ(spec.resolve(spec.defaultValue), spec.defaultValue) << "the default must resolve to itself";
    EXPECT_EQ(spec.resolve(std::nullopt), spec.defaultValue);
    using Case = SettingSpec::Kind::Case;
    switch (spec.kind.kind) {
    case Case::slider:
      EXPECT_LT(spec.kind.min, spec.kind.max);
      EXPECT_GT(spec.kind.step, 0);
      break;
    case Case::choice: {
      ASSERT_FALSE(spec.kind.options.empty());
      std::set<std::string> ids;
      bool defaultListed = false;
      for (const auto& option : spec.kind.options) {
        EXPECT_TRUE(ids.insert(option.id).second) << "duplicate option " << option.id;
        defaultListed |= spec.defaultValue.asChoice() == option.id;
      }
      EXPECT_TRUE(defaultListed) << "default choice is not among the options";
      break;
    }
    case Case::text: EXPECT_GT(spec.kind.maxLength, 0); break;
    case Case::toggle: EXPECT_TRUE(spec.defaultValue.asBool()); break;
    case Case::color: EXPECT_TRUE(spec.defaultValue.asColor()); break;
    }
  }
}

TEST_P(CatalogueScene, ModelSurvivesOddSizesWithoutADevice) {
  engine::SceneSettings settings(descriptor().settings, {});
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
    auto scene = type().make(nullptr, settings, 7);
    ASSERT_TRUE(scene);
    scene->resize({double(shape.width), double(shape.height)}, 1);
    for (int i = 0; i < 120; ++i) scene->update(1.0 / 60);
    scene->resize({double(shape.width) / 2, double(shape.height) / 2}, 2);
    scene->update(5); // a long stall
    scene->update(0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScene, CatalogueScene, testing::ValuesIn(ids()), testName);
