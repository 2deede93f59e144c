/*
 * Checks how the category helpers sort a fake catalogue into four sections, turn categories into
 * raw strings and back, and pick a descriptor for a scene id. Each test builds its own catalogue
 * from `fakeCatalogue()`, so tests share no state. Section contents, their order, and the fallback
 * to the pipes descriptor are all checked against literal expected values.
 */
#include "app/SceneCategories.h"
#include "engine/SceneRegistry.h"
#include "tests/support/FakeCatalogue.h"

#include <gtest/gtest.h>

using namespace noctivar;
using app::SceneCategories;
using app::SceneCategory;

namespace {

// Keeps only the ids, so a whole ordered section can be compared in one assertion.
std::vector<std::string> ids(const std::vector<engine::SceneDescriptor>& descriptors) {
  std::vector<std::string> out;
  for (const auto& d : descriptors) out.push_back(d.id);
  return out;
}

} // namespace

TEST(SceneCategories, EachSectionListsItsScenesInCatalogueOrder) {
  auto catalogue = noctivar::testing::fakeCatalogue();
  struct Case {
    SceneCategory category;
    std::vector<std::string> ids;
  } cases[] = {
      {SceneCategory::originals, {"fbi-warning", "blue-screen"}},
      {SceneCategory::retro,
       {"pipes", "starfield", "polygons", "digital-rain", "maze-3d", "corner-bounce", "classic-stars", "bezier",
        "text-3d", "morph-box", "orbs", "aquarium"}},
      {SceneCategory::games, {"snake", "paddle-ball", "retro-shooter", "block-drop", "pixel-invaders", "brick-breaker"}},
      {SceneCategory::clocks, {"flip-clock", "station-clock", "travel-alarm", "binary-clock"}},
  };
  size_t total = 0;
  for (const auto& c : cases) {
    // The raw value streamed after a failure names the category whose list differed.
    EXPECT_EQ(ids(SceneCategories::scenes(c.category, catalogue)), c.ids) << SceneCategories::rawValue(c.category);
    total += c.ids.size();
  }
  // The expected lists add up to 2 + 12 + 6 + 4 = 24.
  EXPECT_EQ(total, 24u); // each of the 24 ids in exactly one section
  // The combined list must follow the `catalogueIDs` order, not the section order used above.
  EXPECT_EQ(ids(SceneCategories::descriptors(catalogue)),
            std::vector<std::string>(noctivar::testing::catalogueIDs.begin(), noctivar::testing::catalogueIDs.end()));
}

TEST(SceneCategories, RawValuesAndUnknownIds) {
  std::vector<std::string> raw;
  // A round trip: every case's raw string must parse back to that same case.
  for (auto c : SceneCategories::allCases) {
    raw.emplace_back(SceneCategories::rawValue(c));
    EXPECT_EQ(SceneCategories::fromRaw(raw.back()), c);
  }
  EXPECT_EQ(raw, (std::vector<std::string>{"originals", "retro", "games", "clocks"}));
  // Parsing is exact. An empty string, a different letter case, a singular word or a trailing
  // space each gives nullopt.
  for (const char* bad : {"", "Retro", "clock", "originals "}) EXPECT_EQ(SceneCategories::fromRaw(bad), std::nullopt) << bad;
  // An id that belongs to no section is counted under originals.
  EXPECT_EQ(SceneCategories::category("a-new-scene"), SceneCategory::originals);
}

TEST(SceneCategories, AnIdThatNamesNoSceneFallsBackToPipes) {
  auto catalogue = noctivar::testing::fakeCatalogue();
  struct Case {
    const char* id;
    const char* expected;
  } cases[] = {{"orbs", "orbs"}, {"", "pipes"}, {"Orbs", "pipes"}, {"no-such-scene", "pipes"}};
  // Only an exact id match is used. Empty, wrongly cased and unknown ids all get the pipes
  // descriptor.
  for (const auto& c : cases) EXPECT_EQ(SceneCategories::descriptorOrFallback(catalogue, c.id).id, c.expected) << c.id;
  const auto& fallback = SceneCategories::fallbackDescriptor();
  EXPECT_EQ(fallback.id, "pipes");
  EXPECT_EQ(fallback.name, "Pipes");
  // The real one, even for a catalogue that lacks it.
  EXPECT_EQ(&SceneCategories::descriptorOrFallback({}, "pipes"), &fallback);
}
