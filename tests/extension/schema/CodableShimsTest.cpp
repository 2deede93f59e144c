/*
 * Checks how settings view-model types encode to and decode from CodedNode trees built with the D,
 * A, S, I, B, Case and Data helpers; exactTree compares whole trees. Encoding drops absent
 * optionals, keeps empty arrays, writes keys in table order and writes enum cases as Case nodes.
 * Decoding is strict about value kinds and required keys and ignores unlisted keys. For enum-like
 * types it probes case keys in a fixed order and falls back to a default when none is present.
 * Equality compares texts by canonical equivalence, bytes exactly and URLs by text.
 */
#include "extension/schema/CodableShims.h"
#include "extension/schema/CanonicalText.h"

#include "CodedTree.h"

#include <functional>
#include <gtest/gtest.h>

using namespace noctivar::schema;
using namespace noctivar::schema::testing;
using noctivar::engine::DecodingError;

namespace {

// Copies each character of s into a Bytes value.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

ChoiceID sampleChoiceID() {
  return ChoiceID{"c1", ChoiceIDDescriptor{{"com.example.ext"}, "ident", {URL::fromFilePath("/a b/x.png", false)}, bytes("cfg")}};
}

CodedNode sampleChoiceIDTree() {
  // sampleChoiceID as encoded: the provider as a plain string, the file under "relative" and the
  // configuration as Data.
  return D({{"id", S("c1")},
            {"descriptor", D({{"provider", S("com.example.ext")},
                              {"identifier", S("ident")},
                              {"files", A({D({{"relative", S("file:///a%20b/x.png")}})})},
                              {"configuration", Data("cfg")}})}});
}

ChoiceDescriptor sampleChoice() {
  // The name is left absent and options empty, the two cases the next encoding test contrasts.
  return ChoiceDescriptor{sampleChoiceID(), {"com.example.ext"}, "ident", std::nullopt, "desc",
                          Thumbnail::customButton(CustomButton::addColorButton), true, {}};
}

SettingsGroup sampleGroup() {
  // Every optional field is filled, so its encoding shows each key.
  SettingsItem item{sampleChoiceID(), "Item",   Thumbnail::image(URL::fromFilePath("/t.png", false)), sampleChoice(),
                    ContentBadge::video, true,  7, Disposability::removable};
  return SettingsGroup{{"g"},       {item}, "Group", Disposability::purgeable, -3, {"sort"}, sampleChoiceID(), true,
                       ContextMenu{{{"act", "Action"}}}, bytes("png")};
}

SettingsViewModels sampleModels() {
  // The second surface is present but default-constructed.
  SettingsViewModel vm{{sampleGroup()}, RefreshPolicy::default_, true};
  return SettingsViewModels{vm, SettingsViewModel{}};
}

} // namespace

TEST(CodableShimsEncoding, AbsentSurfacesLeaveNoKeys) {
  SettingsViewModel empty{};
  // An absent surface leaves no key, but a present empty one still writes its empty groups,
  // default policy and false flag; default models encode to an empty dictionary.
  EXPECT_TRUE(exactTree(
      encode(SettingsViewModels{empty, std::nullopt}),
      D({{"desktop", D({{"groups", A()}, {"refreshPolicy", Case("default")}, {"isModificationDisabled", B(false)}})}})));
  EXPECT_TRUE(exactTree(encode(SettingsViewModels{}), D()));
}

TEST(CodableShimsEncoding, ChoiceDescriptorWithoutNameKeepsEmptyOptions) {
  // No "name" key while name is unset, yet "options" stays as an empty array.
  CodedNode expected = D({{"id", sampleChoiceIDTree()},
                          {"provider", S("com.example.ext")},
                          {"identifier", S("ident")},
                          {"localizedDescription", S("desc")},
                          {"thumbnail", D({{"customButton", D({{"_0", Case("addColorButton")}})}})},
                          {"isDownloaded", B(true)},
                          {"options", A()}});
  EXPECT_TRUE(exactTree(encode(sampleChoice()), expected));

  ChoiceDescriptor named = sampleChoice();
  named.name = "N";
  named.options = {WallpaperOption{}, WallpaperOption{}};
  const CodedNode tree = encode(named);
  const auto& dict = *tree.get<PlistDictionary>();
  ASSERT_TRUE(dict.contains("name"));
  EXPECT_EQ(dict.keys()[3], "name"); // in table order, after "identifier"
  // Each default WallpaperOption encodes as an empty dictionary.
  EXPECT_EQ(*dict.find("options"), A({D(), D()}));
}

TEST(CodableShimsEncoding, GroupWithEveryOptionalPresent) {
  CodedNode item = D({{"id", sampleChoiceIDTree()},
                      {"localizedName", S("Item")},
                      {"thumbnail", D({{"image", D({{"url", D({{"relative", S("file:///t.png")}})}})}})},
                      {"choice", encode(sampleChoice())},
                      {"contentBadge", Case("video")},
                      {"showInTopLevel", B(true)},
                      {"sortOrder", I(7)},
                      {"disposability", Case("removable")}});
  // Keys appear in table order, and the group and sort ids wrap their text under "id".
  CodedNode expected = D({{"id", D({{"id", S("g")}})},
                          {"items", A({item})},
                          {"localizedName", S("Group")},
                          {"disposability", Case("purgeable")},
                          {"sortOrder", I(-3)},
                          {"sortID", D({{"id", S("sort")}})},
                          {"allChoiceID", sampleChoiceIDTree()},
                          {"shouldHideItemLabels", B(true)},
                          {"contextMenu", D({{"items", A({D({{"identifier", S("act")}, {"name", S("Action")}})})}})},
                          {"thumbnail", Data("png")}});
  EXPECT_TRUE(exactTree(encode(sampleGroup()), expected));

  SettingsGroup bare = sampleGroup();
  bare.allChoiceID.reset();
  bare.contextMenu.reset();
  bare.thumbnail.reset();
  const CodedNode tree = encode(bare);
  const auto& dict = *tree.get<PlistDictionary>();
  for (const char* key : {"allChoiceID", "contextMenu", "thumbnail"}) EXPECT_FALSE(dict.contains(key)) << key;
  // Clearing three optionals removes their keys: 10 - 3 leaves 7.
  EXPECT_EQ(dict.size(), 7u);
}

TEST(CodableShimsDecoding, RoundTripGivesAnEqualValue) {
  const SettingsViewModels models = sampleModels();
  EXPECT_EQ(decode<SettingsViewModels>(encode(models)), models);
  // An integer stays an integer and a bool a bool: a mismatched kind fails.
  CodedNode tree = encode(models.desktop->groups[0]);
  // Replacing the integer sortOrder with a bool must make decoding fail.
  tree.get<PlistDictionary>()->set("sortOrder", B(true));
  EXPECT_THROW(decode<SettingsGroup>(tree), DecodingError);
}

namespace {

// Converts a DecodingError into nullopt so results can be compared with EXPECT_EQ; any other
// exception still propagates.
template <class T> std::function<std::optional<T>(const CodedNode&)> reader() {
  return [](const CodedNode& n) -> std::optional<T> {
    try {
      return decode<T>(n);
    } catch (const DecodingError&) {
      return std::nullopt;
    }
  };
}

} // namespace

// Only the presence of a case key matters, not its value, so I(1) or S("x") payloads are accepted.
// When two known keys are present, the case probed first wins. With no known key the result is the
// default: none, addPhotoButton or default_. A node that is not a dictionary fails.
// WallpaperOption accepts any kind of node.
TEST(CodableShimsDecoding, EnumerationsProbeCasesInDeclarationOrder) {
  auto badge = reader<ContentBadge>();
  EXPECT_EQ(badge(D({{"dynamic", D()}, {"video", D()}})), ContentBadge::video);
  EXPECT_EQ(badge(D({{"dynamic", I(1)}})), ContentBadge::dynamic);
  EXPECT_EQ(badge(D()), ContentBadge::none);
  EXPECT_EQ(badge(D({{"other", D()}})), ContentBadge::none);
  EXPECT_EQ(badge(S("video")), std::nullopt);

  auto disposability = reader<Disposability>();
  EXPECT_EQ(disposability(D({{"purgeable", D()}, {"removable", S("x")}})), Disposability::removable);
  EXPECT_EQ(disposability(D({{"x", D()}})), Disposability::none);
  EXPECT_EQ(disposability(A()), std::nullopt);

  auto button = reader<CustomButton>();
  EXPECT_EQ(button(D({{"shuffleColorsButton", I(5)}})), CustomButton::shuffleColorsButton);
  EXPECT_EQ(button(D()), CustomButton::addPhotoButton);
  EXPECT_EQ(button(I(0)), std::nullopt);

  auto policy = reader<RefreshPolicy>();
  EXPECT_EQ(policy(D()), RefreshPolicy::default_);
  EXPECT_EQ(policy(D({{"other", D()}})), RefreshPolicy::default_);
  EXPECT_EQ(policy(S("default")), std::nullopt);

  auto option = reader<WallpaperOption>();
  for (const CodedNode& n : {I(3), S("s"), D({{"k", B(true)}}), A()}) EXPECT_TRUE(option(n).has_value());
}

TEST(CodableShimsDecoding, Thumbnails) {
  auto thumb = reader<Thumbnail>();
  const Thumbnail root = Thumbnail::image(URL::fromFilePath("/", true));
  // An empty or unknown dictionary gives the default image of the root directory URL.
  EXPECT_EQ(thumb(D()), root);
  EXPECT_EQ(thumb(D({{"other", D()}})), root);
  EXPECT_EQ(thumb(D({{"image", D({{"url", D({{"relative", S("file:///p.png")}})}})}})),
            Thumbnail::image(URL::fromFilePath("/p.png", false)));
  // "image" is checked before "customButton", so a bad "image" fails the whole thumbnail even
  // beside a valid button.
  EXPECT_EQ(thumb(D({{"customButton", D({{"_0", Case("addColorButton")}})}, {"image", S("not a dictionary")}})),
            std::nullopt); // "image" wins and is not a dictionary
  EXPECT_EQ(thumb(D({{"customButton", D({{"_0", Case("addColorButton")}})}})),
            Thumbnail::customButton(CustomButton::addColorButton));
  // A key that is present needs its full contents: "image" needs "url" with a parseable
  // "relative", and "customButton" needs "_0".
  EXPECT_EQ(thumb(D({{"image", D()}})), std::nullopt);
  EXPECT_EQ(thumb(D({{"customButton", D()}})), std::nullopt);
  EXPECT_EQ(thumb(D({{"image", D({{"url", D({{"relative", S("not a url")}})}})}})), std::nullopt);
  EXPECT_EQ(thumb(S("image")), std::nullopt);
}

TEST(CodableShimsDecoding, StructureErrors) {
  CodedNode descriptor = *sampleChoiceIDTree().get<PlistDictionary>()->find("descriptor");
  // The provider must be a plain string; the wrapped {"rawValue": ...} form is reported as
  // typeMismatch.
  descriptor.get<PlistDictionary>()->set("provider", D({{"rawValue", S("x")}}));
  try {
    decode<ChoiceIDDescriptor>(descriptor);
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::typeMismatch);
  }
  CodedNode choice = encode(sampleChoice());
  choice.get<PlistDictionary>()->set("provider", D());
  EXPECT_THROW(decode<ChoiceDescriptor>(choice), DecodingError);

  // Without "descriptor", decoding reports keyNotFound with a message naming that key.
  CodedNode missing = D({{"id", S("c1")}});
  try {
    decode<ChoiceID>(missing);
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_STREQ(e.what(), "No value associated with key \"descriptor\".");
  }
  // Keys the table does not list are ignored.
  CodedNode extra = sampleChoiceIDTree();
  extra.get<PlistDictionary>()->set("unknown", I(1));
  EXPECT_EQ(decode<ChoiceID>(extra), sampleChoiceID());
}

TEST(CodableShimsEquality, TextsByCanonicalEquivalenceAndBytesExactly) {
  // These two different byte sequences compare equal only under canonical equivalence. Input that
  // is not valid UTF-8 falls back to a byte comparison.
  EXPECT_TRUE(canonicallyEquivalent("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(canonicallyEquivalent("caf\xC3\xA9", "cafe"));
  EXPECT_FALSE(canonicallyEquivalent("\xFF", "\xFE")); // broken UTF-8 compares by bytes

  ContextMenuItem composed{"caf\xC3\xA9", "n"};
  ContextMenuItem decomposed{"cafe\xCC\x81", "n"};
  // ContextMenuItem compares its texts this way, so the two spellings are equal.
  EXPECT_EQ(composed, decomposed);

  SettingsGroup a = sampleGroup();
  SettingsGroup b = sampleGroup();
  // Thumbnail bytes compare exactly, so a one-byte difference makes the groups unequal.
  b.thumbnail = bytes("pnG");
  EXPECT_NE(a, b);

  ChoiceDescriptor c = sampleChoice();
  ChoiceDescriptor d = sampleChoice();
  d.options.push_back(WallpaperOption{});
  EXPECT_NE(c, d);
  d.options = c.options;
  d.name = "";
  // An empty name is not the same as an absent one.
  EXPECT_NE(c, d); // absent is not empty

  // URLs compare as the platform compares them: by text.
  EXPECT_NE(Thumbnail::image(URL::fromFilePath("/a", false)), Thumbnail::image(URL::fromFilePath("/a", true)));
}
