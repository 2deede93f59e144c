/*
 * Checks the parsers that pull a wallpaper identifier, a request context and a destination out of
 * reflected framework objects. The helpers build ReflectRecord trees: object() makes an outer
 * record with the flag true whose single child "_impl" holds the inner value, value() makes inner
 * records with the flag false, and requestWith() nests a Destination under a Request. Tables pin
 * down matching, defaults, range checks and which duplicate child wins. The null and flag-false
 * cases show each parser giving an empty or default result when the outer record is missing or not
 * built as an object.
 */
#include "extension/host/RequestParsing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace noctivar::extension;
using namespace noctivar::platform;

namespace {

// Inner records carry the flag false; only the outer record from object() carries true, and the
// notAnObject cases show an outer record without it is refused.
std::shared_ptr<const Reflectable> value(std::string type, std::vector<ReflectChild> children,
                                         std::optional<std::string> description = std::nullopt) {
  return std::make_shared<ReflectRecord>(std::move(type), std::move(children), false, std::move(description));
}

// A framework object whose first child is `inner`.
ReflectRecord object(ReflectValue inner) { return ReflectRecord("WallpaperXPC", {{"_impl", std::move(inner)}}, true); }

// isPreview comes before destination, so destination is not the first child and has to be found by
// name.
ReflectRecord requestWith(std::vector<ReflectChild> destinationChildren) {
  return object(value("Request", {{"isPreview", false}, {"destination", value("Destination", destinationChildren)}}));
}

} // namespace

TEST(WallpaperID, FirstUpperCaseUUIDInTheInnerDescription) {
  const std::string upper = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
  const std::string second = "FFFFFFFF-0000-1111-2222-333333333333";
  struct Case {
    std::string name;
    ReflectValue inner;
    std::optional<std::string> expected;
  };
  // Only the upper-case 8-4-4-4-12 layout matches: lower-case digits or a seven-digit first group
  // fail, and of two UUIDs the earlier one wins. The record row shows a UUID held in a child of
  // the inner record is still found.
  const Case cases[] = {
      {"text", std::string("id " + upper), upper},
      {"record", value("WallpaperID", {{"uuid", std::string(upper)}}), upper},
      {"two", std::string(upper + " " + second), upper},
      {"lower case", std::string("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), std::nullopt},
      {"short group", std::string("0A1B2C3-4E5F-6071-8293-A4B5C6D7E8F9"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto identifier = object(c.inner);
    EXPECT_EQ(wallpaperID(&identifier), c.expected);
  }
  EXPECT_EQ(wallpaperID(nullptr), std::nullopt);
  // Refused because it was built with the flag false, although its child holds a valid UUID.
  ReflectRecord notAnObject("WallpaperID", {{"uuid", std::string(upper)}}, false);
  EXPECT_EQ(wallpaperID(&notAnObject), std::nullopt);
  ReflectRecord childless("WallpaperIDXPC", {}, true, upper); // its own description is never read
  EXPECT_EQ(wallpaperID(&childless), std::nullopt);
}

TEST(RequestContext, ScrapedFieldsAndThePreviewFlag) {
  struct Case {
    std::string description;
    RequestContext expected;
  };
  // Expected fields follow presentationMode, activityState, systemAppearance, then the preview
  // flag. A missing mode reads "default" and other missing fields "?"; a key counts only when
  // followed by ": ", and its value runs untrimmed to the next "," or ")", so "presentationMode:
  // two words ," yields " two words " and "activityState: )" yields "". With neither terminator
  // after it, the value counts as missing.
  const Case cases[] = {
      {"Req(presentationMode: idle, x: 1, activityState: active)", {"idle", "active", "?", false}},
      {"Req(presentationMode: locked, activityState: suspended, systemAppearance: dark)",
       {"locked", "suspended", "dark", false}},
      {"Req(presentationMode:idle, activityState: )", {"default", "", "?", false}}, // no blank; empty value
      {"presentationMode: idle", {"default", "?", "?", false}},                     // neither "," nor ")"
      {"Req(presentationMode:  two words ,)", {" two words ", "?", "?", false}},    // not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    auto request = object(value("Req", {}, c.description));
    EXPECT_EQ(extractRequestContext(&request), c.expected);
  }

  // Only bool isPreview children count: the int 0 is skipped so true stands, while among bool
  // children the last one decides.
  auto preview = object(value("Req", {{"isPreview", true}, {"isPreview", int64_t{0}}, {"other", false}}));
  EXPECT_TRUE(extractRequestContext(&preview).isPreview);
  auto lastWins = object(value("Req", {{"isPreview", true}, {"isPreview", false}}));
  EXPECT_FALSE(extractRequestContext(&lastWins).isPreview);

  // A null pointer and a flag-false record both give the default context, even though the latter
  // has an isPreview child and a matching description.
  EXPECT_EQ(extractRequestContext(nullptr), RequestContext{});
  ReflectRecord plain("Req", {{"isPreview", true}}, false, std::string("presentationMode: idle,"));
  EXPECT_EQ(extractRequestContext(&plain), RequestContext{});
}

TEST(Destination, ReadFromTheFirstDestinationChildAndSanitized) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    std::vector<ReflectChild> children;
    Destination expected;
  };
  // The size falls back to 2560 x 1440; scale is 1 when absent or not a double, but 2 when present
  // and out of range, as with 0.5, 5.0 or NaN, while 4.0 is kept. A side above 32768 or a NaN side
  // replaces both sides, directDisplayID is read only as uint32_t so int64_t 7 leaves it empty,
  // and a repeated size child takes the later value.
  const Case cases[] = {
      {"complete", {{"size", ReflectSize{1920, 1080}}, {"scaleFactor", 2.0}, {"directDisplayID", uint32_t{5}}},
       {{1920, 1080}, 2, 5}},
      {"no size", {{"scaleFactor", 2.0}}, {{2560, 1440}, 2, std::nullopt}},
      {"no scale", {{"size", ReflectSize{800, 600}}}, {{800, 600}, 1, std::nullopt}},
      {"largest kept", {{"size", ReflectSize{32768, 1}}, {"scaleFactor", 4.0}}, {{32768, 1}, 4, std::nullopt}},
      {"too wide", {{"size", ReflectSize{32769, 1440}}}, {{2560, 1440}, 1, std::nullopt}},
      {"one bad side resets both", {{"size", ReflectSize{1000, nan}}}, {{2560, 1440}, 1, std::nullopt}},
      {"scale too small", {{"size", ReflectSize{100, 100}}, {"scaleFactor", 0.5}}, {{100, 100}, 2, std::nullopt}},
      {"scale too large", {{"size", ReflectSize{100, 100}}, {"scaleFactor", 5.0}}, {{100, 100}, 2, std::nullopt}},
      {"scale nan", {{"size", ReflectSize{100, 100}}, {"scaleFactor", nan}}, {{100, 100}, 2, std::nullopt}},
      {"wrong types skipped",
       {{"size", std::string("big")}, {"scaleFactor", int64_t{3}}, {"directDisplayID", int64_t{7}}},
       {{2560, 1440}, 1, std::nullopt}},
      {"later child overrides", {{"size", ReflectSize{10, 10}}, {"size", ReflectSize{20, 30}}, {"scaleFactor", 3.0}},
       {{20, 30}, 3, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = requestWith(c.children);
    auto destination = extractDestination(&request);
    // ASSERT ends the test before *destination is dereferenced on an empty result.
    ASSERT_TRUE(destination);
    EXPECT_EQ(*destination, c.expected);
  }
}

TEST(Destination, OnlyTheFirstDestinationChildAndNoneWithoutOne) {
  // Unlike repeated size children, repeated destination children keep the first, so 100 x 200 is
  // read.
  auto two = object(value("Request", {{"destination", value("D", {{"size", ReflectSize{100, 200}}})},
                                      {"destination", value("D", {{"size", ReflectSize{300, 400}}})}}));
  EXPECT_EQ(extractDestination(&two)->size, (noctivar::platform::Size{100, 200}));
  auto without = object(value("Request", {{"isPreview", true}}));
  EXPECT_EQ(extractDestination(&without), std::nullopt);
  EXPECT_EQ(extractDestination(nullptr), std::nullopt);
  // Refused for its flag false, although its destination child is well formed.
  ReflectRecord notAnObject("Request", {{"destination", value("D", {{"size", ReflectSize{100, 200}}})}}, false);
  EXPECT_EQ(extractDestination(&notAnObject), std::nullopt);
}
