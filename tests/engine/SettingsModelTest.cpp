// Resolving stored setting values, typed reads and the JSON form of SettingValue.
#include "engine/DecodingError.h"
#include "engine/SceneSettings.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>

using namespace noctivar::engine;
using namespace noctivar::platform;

namespace {

// Every slider made here has key "s", which the duplicate-key test relies on.
SettingSpec slider(double min, double max, double step, double def) {
  return SettingSpec{"s", "S", SettingSpec::Kind::slider(min, max, step), SettingValue::number(def), {}};
}

// Choice spec whose default "medium" is one of its options.
SettingSpec sizeChoice() {
  return SettingSpec{"board", "Board",
                     SettingSpec::Kind::choice({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}),
                     SettingValue::choice("medium"), {}};
}

// Text spec whose "DEFAULT" is returned for empty or wrong-typed input.
SettingSpec textSpec(int maxLength) {
  return SettingSpec{"t", "T", SettingSpec::Kind::text(maxLength), SettingValue::text("DEFAULT"), {}};
}

} // namespace

// A slider resolves non-finite or non-number values to its default, and clamps finite numbers to
// its range. It then snaps them to the step grid, so 12.5 on a step of 1 becomes 13. A step of
// zero or below turns snapping off.
TEST(SettingSpecResolve, SliderClampsSnapsAndKeepsValuesOnTheGrid) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    SettingSpec spec;
    std::optional<SettingValue> stored;
    double expected;
  } cases[] = {
      {playbackSpeedSpec(), SettingValue::number(1.23), 1.25},
      {playbackSpeedSpec(), SettingValue::number(0.3), 0.3},
      {playbackSpeedSpec(), SettingValue::number(7), 3},
      {playbackSpeedSpec(), SettingValue::number(-1), 0.25},
      {playbackSpeedSpec(), SettingValue::number(0), 0.25},
      {playbackSpeedSpec(), SettingValue::number(nan), 1},
      {playbackSpeedSpec(), SettingValue::number(inf), 1},
      {playbackSpeedSpec(), SettingValue::number(-inf), 1},
      {playbackSpeedSpec(), SettingValue::boolean(true), 1},
      {playbackSpeedSpec(), std::nullopt, 1},
      {slider(4, 30, 1, 10), SettingValue::number(12.5), 13},
      {slider(4, 30, 1, 10), SettingValue::number(3.2), 4},
      {slider(0, 10, 0, 5), SettingValue::number(3.14159), 3.14159},
      {slider(0, 10, -1, 5), SettingValue::number(11), 10},
  };
  // asNumber gives nullopt for other cases, so the assertion checks that every slider resolve
  // yields a number.
  for (const auto& c : cases) {
    auto r = c.spec.resolve(c.stored).asNumber();
    ASSERT_TRUE(r.has_value());
    // Printing the stored value as JSON identifies the failing row.
    EXPECT_DOUBLE_EQ(*r, c.expected) << "stored " << (c.stored ? nlohmann::json(*c.stored).dump() : "none");
  }
  // A value within a millionth of a step of the grid is kept exactly as stored.
  EXPECT_EQ(playbackSpeedSpec().resolve(SettingValue::number(0.3)), SettingValue::number(0.3));
}

// A choice keeps a stored id only on an exact match with an option id, case included. Any other id
// or value type gives the default.
TEST(SettingSpecResolve, ChoiceKeepsOnlyKnownIdsExactly) {
  auto spec = sizeChoice();
  EXPECT_EQ(spec.resolve(SettingValue::choice("large")), SettingValue::choice("large"));
  EXPECT_EQ(spec.resolve(SettingValue::choice("huge")), SettingValue::choice("medium"));
  EXPECT_EQ(spec.resolve(SettingValue::choice("Small")), SettingValue::choice("medium"));
  EXPECT_EQ(spec.resolve(SettingValue::number(1)), SettingValue::choice("medium"));
  EXPECT_EQ(spec.resolve(SettingValue::text("large")), SettingValue::choice("medium"));
  // With no options nothing can match, so both calls return the default.
  SettingSpec empty{"e", "E", SettingSpec::Kind::choice({}), SettingValue::choice("x"), {}};
  EXPECT_EQ(empty.resolve(SettingValue::choice("x")), SettingValue::choice("x"));
  EXPECT_EQ(empty.resolve(SettingValue::choice("y")), SettingValue::choice("x"));
}

// Text resolve turns line feeds into spaces, trims white space at both ends, and falls back to the
// default when nothing is left. It keeps at most maxLength characters, counted as characters
// rather than bytes.
TEST(SettingSpecResolve, TextTurnsLineFeedsIntoSpacesTrimsAndCutsByCharacters) {
  auto spec = textSpec(18);
  EXPECT_EQ(spec.resolve(SettingValue::text("  a\nb  ")), SettingValue::text("a b"));
  EXPECT_EQ(spec.resolve(SettingValue::text(" \n \n ")), SettingValue::text("DEFAULT"));
  EXPECT_EQ(spec.resolve(SettingValue::text("")), SettingValue::text("DEFAULT"));
  // Thirty characters are cut to the first eighteen.
  EXPECT_EQ(spec.resolve(SettingValue::text("abcdefghijklmnopqrstuvwxyz0123")),
            SettingValue::text("abcdefghijklmnopqr"));
  // Tabs and Unicode space separators (here U+3000) are trimmed; carriage returns are not white space here.
  EXPECT_EQ(spec.resolve(SettingValue::text("\t\xE3\x80\x80hi\t")), SettingValue::text("hi"));
  EXPECT_EQ(spec.resolve(SettingValue::text("hi\r")), SettingValue::text("hi\r"));
  // A family emoji (several code points joined) and a flag count as one character each.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  EXPECT_EQ(textSpec(2).resolve(SettingValue::text(family + flag + "x")), SettingValue::text(family + flag));
  EXPECT_EQ(textSpec(1).resolve(SettingValue::text("e\xCC\x81z")), SettingValue::text("e\xCC\x81"));
  // The cut comes after the empty check, so a zero limit yields an empty string rather than the
  // default.
  EXPECT_EQ(textSpec(0).resolve(SettingValue::text("abc")), SettingValue::text(""));
  EXPECT_EQ(spec.resolve(SettingValue::boolean(true)), SettingValue::text("DEFAULT"));
}

// A toggle keeps booleans and defaults anything else. A colour clamps each channel to [0, 1] and
// turns NaN into 0, so alpha 2 becomes 1.
TEST(SettingSpecResolve, ToggleAndColour) {
  SettingSpec toggle{"on", "On", SettingSpec::Kind::toggle(), SettingValue::boolean(true), {}};
  EXPECT_EQ(toggle.resolve(SettingValue::boolean(false)), SettingValue::boolean(false));
  EXPECT_EQ(toggle.resolve(SettingValue::number(0)), SettingValue::boolean(true));
  SettingSpec colour{"c", "C", SettingSpec::Kind::color(), SettingValue::color({0, 0, 0, 1}), {}};
  EXPECT_EQ(colour.resolve(SettingValue::color({1.2, -0.1, 0.5, 1})), SettingValue::color({1, 0, 0.5, 1}));
  EXPECT_EQ(colour.resolve(SettingValue::color({std::nan(""), 0.5, 0.5, 2})), SettingValue::color({0, 0.5, 0.5, 1}));
  EXPECT_EQ(colour.resolve(SettingValue::choice("red")), SettingValue::color({0, 0, 0, 1}));
}

// Every spec in the schema is resolved, so each key has a value even when nothing is stored.
// Stored keys without a spec are dropped.
TEST(SceneSettings, ResolvesEverySpecAndDropsUnknownKeys) {
  std::vector<SettingSpec> schema{playbackSpeedSpec(), sizeChoice()};
  SceneSettings defaults(schema, {});
  EXPECT_EQ(defaults.values().size(), 2u);
  EXPECT_EQ(defaults.number("playbackSpeed"), 1);
  EXPECT_EQ(defaults.choice("board"), "medium");

  SceneSettings stored(schema, {{"board", SettingValue::choice("large")}, {"gone", SettingValue::number(3)}});
  EXPECT_EQ(stored.choice("board"), "large");
  EXPECT_FALSE(stored.values().contains("gone"));

  // The later of two specs with one key wins.
  std::vector<SettingSpec> twice{slider(0, 1, 0, 0.5), slider(0, 10, 0, 7)};
  EXPECT_EQ(SceneSettings(twice, {}).number("s"), 7);
}

// Typed reads give a neutral value for a missing key or another case: 0, false, an empty string,
// or opaque white for a colour.
TEST(SceneSettings, TypedReadsFallBackOnMissingKeysOrOtherCases) {
  SceneSettings s;
  s.values()["up"] = SettingValue::number(2.5);
  s.values()["down"] = SettingValue::number(-2.5);
  s.values()["flag"] = SettingValue::boolean(true);
  // integer rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(s.integer("up"), 3);
  EXPECT_EQ(s.integer("down"), -3);
  EXPECT_EQ(s.integer("missing"), 0);
  EXPECT_EQ(s.number("missing"), 0);
  EXPECT_FALSE(s.boolean("missing"));
  EXPECT_EQ(s.choice("missing"), "");
  EXPECT_EQ(s.text("missing"), "");
  EXPECT_EQ(s.color("missing"), (RGBA{1, 1, 1, 1}));
  // number on a boolean gives 0 instead of converting true to 1.
  EXPECT_EQ(s.number("flag"), 0);
  EXPECT_TRUE(s.boolean("flag"));
}

// Each case encodes as an object whose one key names the case and holds an object with a single
// "_0" member carrying the payload.
TEST(SettingValueJson, EncodesTheOneKeyForm) {
  EXPECT_EQ(nlohmann::json(SettingValue::number(1.5)).dump(), R"({"number":{"_0":1.5}})");
  EXPECT_EQ(nlohmann::json(SettingValue::boolean(true)).dump(), R"({"bool":{"_0":true}})");
  EXPECT_EQ(nlohmann::json(SettingValue::choice("medium")).dump(), R"({"choice":{"_0":"medium"}})");
  EXPECT_EQ(nlohmann::json(SettingValue::text("FBI WARNING")).dump(), R"({"text":{"_0":"FBI WARNING"}})");
  auto colour = nlohmann::json(SettingValue::color({1, 0.5, 0, 1}));
  EXPECT_EQ(colour, nlohmann::json::parse(R"({"color":{"_0":{"r":1,"g":0.5,"b":0,"a":1}}})"));
}

// Decoding takes the one known case key and ignores unknown extra keys. No case key, or two of
// them, gives the "Invalid number of keys" error.
TEST(SettingValueJson, DecodesAndRejectsWithTheDecoderErrors) {
  auto decode = [](const char* text) { return nlohmann::json::parse(text).get<SettingValue>(); };
  EXPECT_EQ(decode(R"({"number":{"_0":2}})"), SettingValue::number(2));
  EXPECT_EQ(decode(R"({"number":{"_0":1},"extra":3})"), SettingValue::number(1));
  // Colour members may appear in any order.
  EXPECT_EQ(decode(R"({"color":{"_0":{"a":1,"b":0,"g":0.5,"r":1}}})"), SettingValue::color({1, 0.5, 0, 1}));

  for (const char* bad : {R"({})", R"({"number":{"_0":1},"bool":{"_0":true}})", R"({"extra":1})"}) {
    try {
      decode(bad);
      ADD_FAILURE() << bad;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  struct Bad {
    const char* text;
    DecodingError::Kind kind;
  } bads[] = {
      {R"({"number":{}})", DecodingError::Kind::keyNotFound},
      {R"({"number":{"_0":"1"}})", DecodingError::Kind::typeMismatch},
      {R"({"bool":{"_0":1}})", DecodingError::Kind::typeMismatch},
      {R"({"choice":"large"})", DecodingError::Kind::typeMismatch},
      {R"({"color":{"_0":{"r":1,"g":1,"b":1}}})", DecodingError::Kind::keyNotFound},
      {R"([1,2])", DecodingError::Kind::typeMismatch},
  };
  // A missing member gives keyNotFound. A value of the wrong JSON type, including a non-object at
  // the top, gives typeMismatch.
  for (const auto& b : bads) {
    try {
      decode(b.text);
      ADD_FAILURE() << b.text;
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), b.kind) << b.text << ": " << e.description();
    }
  }
}
