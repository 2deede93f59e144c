/*
 * Tests the shared PlistManager's configuration blobs in both directions. Screen saver blobs are
 * chosen by the URL's extension or by an explicit ScreensaverType, and wallpaper image and style
 * option blobs are written too. The same blobs, or hand-made dictionaries turned into binary
 * plists, are then decoded back to a saver name and type or an image URL. Small helpers turn blobs
 * into dictionaries and dictionaries into blobs, so each expectation compares whole dictionaries.
 * The last test checks that any input whose root is not a dictionary makes every decoder throw
 * MossplateError.
 */
#include "kit/MossplateError.h"
#include "kit/PlistManager.h"
#include "platform/plist/PlistCodec.h"

#include <gtest/gtest.h>

using namespace noctivar::kit;
using namespace noctivar::platform;

namespace {

// Unwraps the root of a blob as a dictionary. Tests use it only on blobs whose root is a
// dictionary.
PlistDictionary parsed(const Bytes& b) { return *parsePlist(b).get<PlistDictionary>(); }

// Feeds hand-built dictionaries to the decoders in the same binary form the manager writes.
Bytes blob(const PlistDictionary& d) { return toBinaryPlist(PlistValue(d)); }

const PlistManager& pm() { return PlistManager::shared(); }

// Every URL literal in these tests must parse, since the result is unwrapped unchecked.
Url url(const char* text) { return *Url::parse(text); }

TEST(ChoiceBlobs, ModuleBlobsByExtension) {
  // The trailing slash of the bundle URL is not kept in "relative", and the blob is a binary plist
  // (its first eight bytes are the "bplist00" magic).
  Bytes saver = pm().createScreensaverConfiguration(url("file:///Library/Screen%20Savers/Drift.saver/"));
  EXPECT_EQ(parsed(saver), (PlistDictionary{{"module", PlistDictionary{{"relative", "file:///Library/Screen%20Savers/Drift.saver"}}}}));
  EXPECT_EQ(toString(saver).substr(0, 8), "bplist00");
  // Capitals are typed by the lower-cased extension; other extensions also give the module blob.
  for (const char* text : {"file:///x/LOUD.SAVER", "file:///x/Foo.appex", "file:///x/Thing.bundle"}) {
    // Each of these URLs is stored unchanged, capitals included.
    EXPECT_EQ(parsed(pm().createScreensaverConfiguration(url(text))),
              (PlistDictionary{{"module", PlistDictionary{{"relative", text}}}}))
        << text;
  }
  // No extension: the video blob, whose "id" is an integer.
  PlistDictionary video = parsed(pm().createScreensaverConfiguration(url("file:///videos/Aerial")));
  // An extensionless URL gives the video blob with appearance "automatic" and picker id 0.
  EXPECT_EQ(video, (PlistDictionary{{"values", PlistDictionary{{"appearance", "automatic"},
                                                              {"picker", PlistDictionary{{"id", 0}}}}}}));
  // Equality alone could pass with a string or real "id", so the stored type is checked too.
  EXPECT_EQ(video.get<PlistDictionary>("values")->get<PlistDictionary>("picker")->find("id")->type(),
            PlistValue::Type::integer);
}

TEST(ChoiceBlobs, ModuleBlobsByType) {
  Url u = url("file:///x/Drift.saver/");
  // Passing appExtension gives the same bytes as letting the extension choose.
  EXPECT_EQ(pm().createScreensaverConfiguration(u, ScreensaverType::appExtension),
            pm().createScreensaverConfiguration(u));
  // The video type overrides the ".saver" extension and gives a blob whose only key is "values".
  EXPECT_EQ(parsed(pm().createScreensaverConfiguration(u, ScreensaverType::sequoiaVideo)).keys(),
            std::vector<std::string>{"values"});
  // These two types give no blob at all, just empty bytes.
  EXPECT_TRUE(pm().createScreensaverConfiguration(u, ScreensaverType::builtInMac).empty());
  EXPECT_TRUE(pm().createScreensaverConfiguration(u, ScreensaverType::defaultScreen).empty());
}

TEST(ChoiceBlobs, ImageAndOptionsBlobs) {
  Bytes image = pm().createWallpaperConfiguration(url("file:///Users/me/Pictures/Folder/"));
  // The image blob keeps the trailing slash that the module blob drops.
  EXPECT_EQ(parsed(image), (PlistDictionary{{"type", "imageFile"},
                                            {"url", PlistDictionary{{"relative", "file:///Users/me/Pictures/Folder/"}}}}));
  EXPECT_EQ(pm().decodeWallpaperConfiguration(image), "file:///Users/me/Pictures/Folder/");
  // A missing or non-string "relative" gives nullopt rather than an exception.
  EXPECT_EQ(pm().decodeWallpaperConfiguration(blob({{"url", PlistDictionary{}}})), std::nullopt);
  EXPECT_EQ(pm().decodeWallpaperConfiguration(blob({{"url", PlistDictionary{{"relative", 1}}}})), std::nullopt);

  // For every style, the raw value sits four levels down, under values.style.picker._0.id.
  for (auto style : {WallpaperStyle::fill, WallpaperStyle::center, WallpaperStyle::dynamic}) {
    PlistDictionary options = parsed(pm().createWallpaperOptions(style));
    PlistDictionary expected{
        {"values", PlistDictionary{{"style", PlistDictionary{{"picker", PlistDictionary{{"_0", PlistDictionary{{"id", std::string(rawValue(style))}}}}}}}}}};
    EXPECT_EQ(options, expected);
  }
}

TEST(ChoiceBlobs, DecodingScreenSaverNames) {
  struct Case {
    PlistDictionary blob;
    std::optional<std::string> name;
    ScreensaverType type;
  };
  // Each case pairs a store blob with the name and type the decoder must report. Names are
  // percent-unescaped and lose their extension, so "Aerial%20One" gives "Aerial One".
  const Case cases[] = {
      {{{"module", PlistDictionary{{"relative", "file:///Users/me/My%20Savers/Drift.saver"}}}}, "Drift", ScreensaverType::traditional},
      {{{"module", PlistDictionary{{"relative", "file:///Apps/Foo.appex"}}}}, "Foo", ScreensaverType::appExtension},
      {{{"module", PlistDictionary{{"relative", "file:///videos/Aerial%20One"}}}}, "Aerial One", ScreensaverType::sequoiaVideo},
      {{{"module", PlistDictionary{{"relative", "file:///x/Caps.SAVER"}}}}, "Caps", ScreensaverType::traditional},
      // "module" wins over "values".
      {{{"module", PlistDictionary{{"relative", "file:///x/A.saver"}}}, {"values", PlistDictionary{{"assetID", "x"}}}},
       "A", ScreensaverType::traditional},
      // A broken module entry falls through to "values".
      {{{"module", PlistDictionary{{"relative", "file:///a b/A.saver"}}}, {"values", PlistDictionary{{"assetID", 1}}}},
       "Aerials (Apple)", ScreensaverType::sequoiaVideo},
      {{{"module", PlistDictionary{}}, {"values", PlistDictionary{{"appearance", "dark"}}}}, "Sequoia Video (dark)",
       ScreensaverType::sequoiaVideo},
      {{{"module", PlistDictionary{{"relative", 5}}}}, std::nullopt, ScreensaverType::traditional},
      {{{"values", PlistDictionary{{"legacyScreenSaverGenerationCount", 3}, {"appearance", "x"}}}}, "Dynamic Desktop",
       ScreensaverType::appExtension},
      {{{"values", PlistDictionary{{"appearance", 1}, {"assetID", "a"}}}}, "Aerials (Apple)", ScreensaverType::sequoiaVideo},
      {{{"values", PlistDictionary{}}}, std::nullopt, ScreensaverType::traditional},
      {{}, std::nullopt, ScreensaverType::traditional},
  };
  // Both decoders run on each blob, and the name-only one must agree with the typed one.
  for (const Case& c : cases) {
    Bytes b = blob(c.blob);
    auto decoded = pm().decodeScreensaverConfigurationWithType(b);
    // The expected name labels a failing case, or "(none)" when no name is expected.
    EXPECT_EQ(decoded.name, c.name) << c.name.value_or("(none)");
    EXPECT_EQ(decoded.type, c.type) << c.name.value_or("(none)");
    EXPECT_EQ(pm().decodeScreensaverConfiguration(b), c.name);
  }
  // Our own blobs read back.
  auto video = pm().decodeScreensaverConfigurationWithType(pm().createScreensaverConfiguration(url("file:///v/Aerial")));
  EXPECT_EQ(video, (DecodedScreensaverConfiguration{"Sequoia Video (automatic)", ScreensaverType::sequoiaVideo}));
  // A file path with non-ASCII letters goes through URL escaping and back, and the name comes out
  // unescaped.
  auto module = pm().decodeScreensaverConfigurationWithType(
      pm().createScreensaverConfiguration(Url::fromFilePath("/Library/Screen Savers/Gr\u00fc\u00dfe.saver", true)));
  EXPECT_EQ(module, (DecodedScreensaverConfiguration{"Gr\u00fc\u00dfe", ScreensaverType::traditional}));
}

TEST(ChoiceBlobs, WhatIsNotADictionaryPlistFailsToDecode) {
  // Empty bytes, plain text and a binary plist whose root is an array all fail the same way.
  for (const Bytes& bad : {Bytes{}, toBytes("noctivar"), toBinaryPlist(PlistValue(PlistArray{1}))}) {
    try {
      pm().decodeScreensaverConfigurationWithType(bad);
      // Reached only when the decoder returned instead of throwing.
      FAIL();
    } catch (const MossplateError& e) {
      EXPECT_EQ(e.errorDescription(), "Failed to read plist: binary data");
    }
    // The other two decoders reject the same inputs.
    EXPECT_THROW(pm().decodeScreensaverConfiguration(bad), MossplateError);
    EXPECT_THROW(pm().decodeWallpaperConfiguration(bad), MossplateError);
  }
}

} // namespace
