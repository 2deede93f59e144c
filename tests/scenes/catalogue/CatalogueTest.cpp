// Every scene of the catalogue: a sound settings schema, and a model that survives odd sizes
// without a GPU device.
#include "CatalogueCases.h"

#include "engine/SceneSettings.h"
#include "scenes/Catalogue.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace noctivar;
using namespace noctivar::scenes::cataloguetest;
using engine::SettingSpec;

// The order is part of what is checked, not only the set of ids.
TEST(Catalogue, TheRealCatalogueHoldsTheTwentyFourScenesInTheirOrder) {
  const std::vector<std::string> expected{
      "pipes",          "starfield",     "polygons",     "snake",        "paddle-ball",   "digital-rain",
      "retro-shooter",  "maze-3d",       "block-drop",   "corner-bounce", "pixel-invaders", "brick-breaker",
      "fbi-warning",    "flip-clock",    "classic-stars", "blue-screen", "bezier",         "text-3d",
      "morph-box",      "station-clock", "orbs",         "aquarium",     "travel-alarm",  "binary-clock"};
  EXPECT_EQ(ids(), expected);
}

namespace {

// std::to_chars with no precision writes the shortest text that reads back to the same double, so
// the listing stays stable; if the buffer were too small the listing shows "?" instead of
// throwing.
std::string number(double v) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::string inQuotes(const std::string& s) { return '"' + s + '"'; }

// Tries each accessor in turn and the first one holding a value decides the text; a value of none
// of these kinds reads "?".
std::string valueText(const engine::SettingValue& v) {
  if (auto n = v.asNumber()) return number(*n);
  if (auto b = v.asBool()) return *b ? "on" : "off";
  if (auto c = v.asChoice()) return inQuotes(*c);
  if (auto t = v.asText()) return inQuotes(*t);
  if (auto c = v.asColor()) return "rgba(" + number(c->r) + ", " + number(c->g) + ", " + number(c->b) + ", " + number(c->a) + ")";
  return "?";
}

// Renders a setting's kind so that ranges, steps, units, options and text limits all appear in the
// listing.
std::string kindText(const SettingSpec::Kind& k) {
  using Case = SettingSpec::Kind::Case;
  switch (k.kind) {
  case Case::slider:
    return "slider " + number(k.min) + " to " + number(k.max) + " step " + number(k.step) +
           (k.unit ? " unit " + inQuotes(*k.unit) : "");
  case Case::choice: {
    std::string out = "choice";
    // The first option is told apart by address, not by content, so it gets a space and every
    // later one a comma even if two options are equal.
    for (const auto& o : k.options) out += (&o == &k.options.front() ? " " : ", ") + inQuotes(o.id) + " " + inQuotes(o.title);
    return out;
  }
  case Case::text: return "text of at most " + std::to_string(k.maxLength);
  case Case::toggle: return "toggle";
  case Case::color: return "colour";
  }
  // Reached only for a kind value outside the listed cases.
  return "?";
}

// Everything a user reads of every scene's descriptor, one scene after another.
std::string listing() {
  // Each scene gives a header line, an indented summary line, then one indented line per setting
  // in schema order.
  std::string out;
  for (const auto& type : scenes::catalogue()) {
    const auto& d = type.descriptor();
    out += inQuotes(d.id) + " " + inQuotes(d.name) + " by " + inQuotes(d.author) + " version " + inQuotes(d.version) +
           ", thumbnail warm-up " + number(d.thumbnailWarmup) + " s\n  " + inQuotes(d.summary) + "\n";
    for (const SettingSpec& s : d.settings)
      out += "  " + inQuotes(s.key) + " " + inQuotes(s.title) + ": " + kindText(s.kind) + ", default " +
             valueText(s.defaultValue) + (s.help ? ", help " + inQuotes(*s.help) : "") + "\n";
  }
  return out;
}

} // namespace

// NOCTIVAR_DESCRIPTOR_LISTING is the path of the checked-in file, given by the build.
TEST(Catalogue, EveryDescriptorReadsAsTheCheckedInListing) {
  // The listing was checked line by line against the scenes' descriptions; a typo in a title, range,
  // default, option, help, summary or warm-up shows as a changed line.
  std::ifstream file(NOCTIVAR_DESCRIPTOR_LISTING);
  ASSERT_TRUE(file) << NOCTIVAR_DESCRIPTOR_LISTING;
  std::stringstream expected;
  expected << file.rdbuf();
  const std::string actual = listing();
  // Equal text passes at once; the line walk below only runs to explain a difference.
  if (actual == expected.str()) return;
  std::istringstream a(actual), e(expected.str());
  std::string la, le;
  // Only the first differing line is reported; when the actual listing is shorter it reads
  // "(nothing)". Extra lines after the end of the file are not walked, but the failure below still
  // fires.
  for (int line = 1; std::getline(e, le); ++line) {
    if (!std::getline(a, la)) la = "(nothing)";
    if (la == le) continue;
    ADD_FAILURE() << "line " << line << " of the listing\n expected: " << le << "\n   actual: " << la;
    break;
  }
  // The full actual listing is written to the test temp directory so it can be compared with the
  // checked-in file as a whole.
  const std::string written = testing::TempDir() + "descriptors.txt";
  std::ofstream(written) << actual;
  ADD_FAILURE() << "the whole listing as the descriptors give it: " << written;
}

TEST(Catalogue, IdsAreUniqueAndPipesComesFirst) {
  auto all = scenes::catalogue();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].descriptor().id, "pipes");
  std::set<std::string> seen;
  for (const auto& type : all) EXPECT_TRUE(seen.insert(type.descriptor().id).second) << type.descriptor().id;
}

// Fixture for the per-scene tests; GetParam is the scene id from the instantiation at the end of
// the file.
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
  // Two calls returning the same address shows the descriptor is a single stored object, not
  // rebuilt per call.
  EXPECT_EQ(&type().descriptor(), &type().descriptor()) << "built once, handed out by reference";
}

TEST_P(CatalogueScene, SchemaIsSound) {
  const auto& settings = descriptor().settings;
  ASSERT_FALSE(settings.empty());
  // Playback speed must be the first entry, compared as a whole spec.
  EXPECT_EQ(settings[0], engine::playbackSpeedSpec()) << "playback speed heads every schema";
  std::set<std::string> keys;
  for (const SettingSpec& spec : settings) {
    SCOPED_TRACE(spec.key);
    EXPECT_FALSE(spec.key.empty());
    EXPECT_FALSE(spec.title.empty());
    EXPECT_TRUE(keys.insert(spec.key).second) << "duplicate key";
    // Resolving must leave the default unchanged and must fall back to the default when no value
    // is given.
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
        // asChoice yields an empty optional for a non-choice default, which compares unequal to
        // every option id.
        defaultListed |= spec.defaultValue.asChoice() == option.id;
      }
      EXPECT_TRUE(defaultListed) << "default choice is not among the options";
      break;
    }
    case Case::text: EXPECT_GT(spec.kind.maxLength, 0); break;
    // EXPECT_TRUE on the optional checks that the default is a boolean, not that it is on.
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
    // The second resize halves the logical size at scale 2, so a 1×1 target becomes 0.5×0.5
    // points.
    scene->resize({double(shape.width) / 2, double(shape.height) / 2}, 2);
    // A five-second step and then a zero step, both of which the model must accept without
    // failing.
    scene->update(5); // a long stall
    scene->update(0);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScene, CatalogueScene, testing::ValuesIn(ids()), testName);
