/*
 * Pins the kit's model types to exact texts. Covered are the screensaver type table with its JSON
 * form, wallpaper style raw values and presets, target descriptions, and display descriptions and
 * friendly names. Also covered are UUID shortening by whole characters, JSON round trips of the
 * records, reading a screen's number, and the environment's version parsing and paths. Several
 * tests feed edge input (NaN, huge sizes, combining accents, malformed versions) to fix the
 * behaviour outside the normal range. The last test sets process environment variables and unsets
 * them at its end, so later tests see none of them.
 */
#include "kit/KitEnvironment.h"
#include "kit/models/DisplayInfo.h"
#include "kit/models/PluginkitExtension.h"
#include "kit/models/ScreenIdentifier.h"
#include "kit/models/ScreensaverInfo.h"
#include "kit/models/ScreensaverModule.h"
#include "kit/models/ScreensaverTarget.h"
#include "kit/models/ScreensaverType.h"
#include "kit/models/SpaceInfo.h"
#include "kit/models/WallpaperInfo.h"
#include "kit/models/WallpaperOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using namespace noctivar::kit;
using noctivar::platform::Size;
using noctivar::platform::Url;
using nlohmann::json;

// Each row holds a type with its raw value, file extension, provider identifier and display name,
// in the order of allScreensaverTypes; the loop checks that order index by index.
TEST(ScreensaverType, TableOfTexts) {
  struct Row {
    ScreensaverType type;
    const char *raw, *ext, *provider, *name;
  };
  const Row rows[] = {
      {ScreensaverType::traditional, "saver", "saver", "com.apple.wallpaper.choice.screen-saver", "Screen Saver"},
      {ScreensaverType::appExtension, "appex", "appex", "com.apple.NeptuneOneExtension", "App Extension"},
      {ScreensaverType::sequoiaVideo, "video", "", "com.apple.wallpaper.choice.aerials", "Video Screensaver"},
      {ScreensaverType::builtInMac, "macintosh", "", "com.apple.wallpaper.choice.macintosh", "Classic Mac"},
      {ScreensaverType::defaultScreen, "default", "", "default", "Default"},
  };
  ASSERT_EQ(allScreensaverTypes.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(allScreensaverTypes[i], r.type);
    EXPECT_EQ(rawValue(r.type), r.raw);
    EXPECT_EQ(fileExtension(r.type), r.ext);
    EXPECT_EQ(providerIdentifier(r.type), r.provider);
    EXPECT_EQ(displayName(r.type), r.name);
    EXPECT_EQ(screensaverTypeFromRawValue(r.raw), r.type);
    // JSON writes a type as its raw string and decodes the same string back to the type.
    EXPECT_EQ(json(r.type), json(r.raw));
    EXPECT_EQ(json(r.raw).get<ScreensaverType>(), r.type);
  }
  // Raw-value lookup is case-sensitive and the empty string matches no type, unlike the
  // file-extension lookup tested next.
  EXPECT_FALSE(screensaverTypeFromRawValue("Saver"));
  EXPECT_FALSE(screensaverTypeFromRawValue(""));
  // Decoding an unknown string from JSON throws instead of giving an empty value.
  EXPECT_THROW(json("Saver").get<ScreensaverType>(), std::exception);
}

// Extension lookup ignores case. An empty extension picks the first type in table order with an
// empty extension, sequoiaVideo, and an unknown extension such as "bundle" falls back to
// traditional.
TEST(ScreensaverType, TypeByFileExtension) {
  EXPECT_EQ(screensaverTypeForFileExtension("saver"), ScreensaverType::traditional);
  EXPECT_EQ(screensaverTypeForFileExtension("SAVER"), ScreensaverType::traditional);
  EXPECT_EQ(screensaverTypeForFileExtension("AppEx"), ScreensaverType::appExtension);
  EXPECT_EQ(screensaverTypeForFileExtension(""), ScreensaverType::sequoiaVideo); // first empty extension
  EXPECT_EQ(screensaverTypeForFileExtension("bundle"), ScreensaverType::traditional);
}

TEST(WallpaperStyle, RawValuesAndPresets) {
  const char* raws[] = {"fill", "fit", "stretch", "center", "tile", "dynamic"};
  // The cast relies on the enum values 0 to 5 being in this order; reordering the enum breaks the
  // test.
  for (int i = 0; i < 6; ++i) {
    auto style = static_cast<WallpaperStyle>(i);
    EXPECT_EQ(rawValue(style), raws[i]);
    EXPECT_EQ(wallpaperStyleFromRawValue(raws[i]), style);
  }
  EXPECT_FALSE(wallpaperStyleFromRawValue("Fill"));
  EXPECT_EQ(WallpaperOptions::defaultOptions.style, WallpaperStyle::fill);
  EXPECT_EQ(WallpaperOptions::tile.style, WallpaperStyle::tile);
  EXPECT_EQ(WallpaperOptions::dynamic.style, WallpaperStyle::dynamic);
}

// Space identifiers are quoted, and a control character such as a newline is written as \x
// followed by two hex digits.
TEST(ScreensaverTarget, Descriptions) {
  EXPECT_EQ(ScreensaverTarget::display(2).description(), "display(2)");
  EXPECT_EQ(ScreensaverTarget::space("AB-12").description(), "space(\"AB-12\")");
  EXPECT_EQ(ScreensaverTarget::space("AB\n12").description(), "space(\"AB\\x0A12\")");
  EXPECT_EQ(ScreensaverTarget::displaySpace(1, 3).description(), "displaySpace(display: 1, space: 3)");
  EXPECT_EQ(ScreensaverTarget::everywhere().description(), "everywhere");
}

TEST(DisplayInfo, DescriptionAndNames) {
  DisplayInfo d;
  d.uuid = "37D8832A-2D66-02CA-B9F7-8F30A301B230";
  // With neither a frame nor a resolution, the description is "Unknown resolution".
  EXPECT_EQ(d.displayDescription(), "Unknown resolution");
  d.frame = noctivar::platform::Rect{0, 0, 1512.9, 982.2};
  // Frame sizes are truncated, not rounded, so 1512.9 by 982.2 gives "1512x982".
  EXPECT_EQ(d.displayDescription(), "1512x982");
  d.resolution = Size{2560, 1440};
  // A set resolution takes precedence over the frame.
  EXPECT_EQ(d.displayDescription(), "2560x1440");
  d.refreshRate = 60;
  d.scale = 2;
  // Refresh rate and scale are each appended after " @ "; a scale of 1 is left out.
  EXPECT_EQ(d.displayDescription(), "2560x1440 @ 60Hz @ 2x");
  d.scale = 1;
  EXPECT_EQ(d.displayDescription(), "2560x1440 @ 60Hz");

  // Disconnected, no name, no config version.
  EXPECT_EQ(d.friendlyName(), "Display 37D8832A...");
  // The "last seen" suffix needs a configVersion on a disconnected display; connecting it drops
  // the suffix again.
  d.configVersion = 7;
  EXPECT_EQ(d.friendlyName(), "Display 37D8832A... (last seen: Config 7)");
  d.isConnected = true;
  EXPECT_EQ(d.friendlyName(), "Display 37D8832A...");
  d.isMain = true;
  // A connected main display without a name gets "Main " in front of the short UUID.
  EXPECT_EQ(d.friendlyName(), "Main Display 37D8832A...");
  d.displayName = "Studio Display";
  // A name replaces the short UUID, and main then shows as a "(Main)" suffix.
  EXPECT_EQ(d.friendlyName(), "Studio Display (Main)");
  d.isConnected = false;
  // Disconnected but named, the display shows only its name: no "(Main)" and no "last seen"
  // suffix, even though configVersion is still 7.
  EXPECT_EQ(d.friendlyName(), "Studio Display");
}

// shortUUID keeps the first eight user-perceived characters and always appends "...", so "abc"
// becomes "abc...". A multibyte letter counts once, and a letter with its combining accent counts
// as one character.
TEST(DisplayInfo, ShortUuidCutsWholeCharacters) {
  DisplayInfo d;
  d.uuid = "abc";
  EXPECT_EQ(d.shortUUID(), "abc...");
  d.uuid = "ÄÖÜäöüßé-more";
  EXPECT_EQ(d.shortUUID(), "ÄÖÜäöüßé...");
  d.uuid = "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"; // combining accents stay with their letter
  EXPECT_EQ(d.shortUUID(), "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301...");
  d.uuid = "日本語のディスプレイ識別子";
  EXPECT_EQ(d.shortUUID(), "日本語のディスプ...");
}

// NaN and infinity print as "?". Finite values are truncated toward zero and printed in full with
// no exponent, so 1e20 gives a 1 with twenty zeros, -0.5 gives 0 and -1920.7 gives -1920.
TEST(DisplayInfo, OddSizesAreWrittenSafely) {
  DisplayInfo d;
  d.resolution = Size{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  EXPECT_EQ(d.displayDescription(), "?x?");
  d.resolution = Size{1e20, -0.5};
  EXPECT_EQ(d.displayDescription(), "100000000000000000000x0");
  d.resolution = Size{-1920.7, 1080};
  EXPECT_EQ(d.displayDescription(), "-1920x1080");
}

// Empty optionals are left out of the JSON rather than written as null, and decoding restores them
// as empty, so the round trip compares equal.
TEST(KitRecords, JsonCodingUsesFieldNamesAndLeavesOutAbsentOptionals) {
  ScreensaverInfo info{"Drift", "com.apple.Drift", std::nullopt, ScreenIdentifier{69733378}};
  json j = info;
  EXPECT_EQ(j, json::parse(R"({"name":"Drift","identifier":"com.apple.Drift","screen":{"displayID":69733378}})"));
  EXPECT_EQ(j.get<ScreensaverInfo>(), info);
  info.modulePath = "/System/Library/Screen Savers/Drift.saver";
  EXPECT_EQ(json(info).get<ScreensaverInfo>(), info);

  ScreensaverModule module{"Drift", "com.apple.Drift", Url::fromFilePath("/Library/Screen Savers/Drift.saver", true),
                           ScreensaverType::traditional, true, std::nullopt};
  json m = module;
  // The space in the path becomes %20, and the directory flag adds the final "/".
  EXPECT_EQ(m["path"], "file:///Library/Screen%20Savers/Drift.saver/");
  EXPECT_EQ(m["type"], "saver");
  EXPECT_EQ(m["isSystem"], true);
  EXPECT_FALSE(m.contains("thumbnail"));
  EXPECT_EQ(moduleFromJson(m), module);

  // Both empty optionals are absent from the expected JSON. contains compares UUIDs
  // case-sensitively, as the "d2" check shows.
  SpaceInfo space{"S1", {"D1", "D2"}, std::nullopt, 42, std::nullopt, true, false};
  json s = space;
  EXPECT_EQ(s, json::parse(R"({"uuid":"S1","displayUUIDs":["D1","D2"],"spaceID":42,"isCurrent":true,"isHistorical":false})"));
  EXPECT_EQ(s.get<SpaceInfo>(), space);
  EXPECT_EQ(space.displayCount(), 2);
  EXPECT_TRUE(space.contains("D2"));
  EXPECT_FALSE(space.contains("d2"));

  DisplayInfo display;
  display.uuid = "U";
  display.frame = noctivar::platform::Rect{0, 0, 1440, 900};
  display.resolution = Size{2880, 1800};
  display.configVersion = 3;
  json d = display;
  // A Rect encodes as [[x, y], [width, height]] and a Size as [width, height], both with real
  // numbers.
  EXPECT_EQ(d["frame"], json::parse("[[0.0,0.0],[1440.0,900.0]]"));
  EXPECT_EQ(d["resolution"], json::parse("[2880.0,1800.0]"));
  EXPECT_EQ(d["configVersion"], 3);
  // displayID was never set, so its key is absent.
  EXPECT_FALSE(d.contains("displayID"));
  EXPECT_EQ(d.get<DisplayInfo>(), display);

  PluginkitExtension ext{"com.x.saver", "1.0", "UUID", Url::fromFilePath("/Applications/X.app/Contents/PlugIns/X.appex", false)};
  json e = ext;
  EXPECT_EQ(e["bundleIdentifier"], "com.x.saver");
  EXPECT_EQ(pluginkitExtensionFromJson(e), ext);
  // Values that compare equal after the round trip must hash the same.
  EXPECT_EQ(std::hash<PluginkitExtension>{}(ext), std::hash<PluginkitExtension>{}(pluginkitExtensionFromJson(e)));
}

// Only an integer NSScreenNumber within the uint32 range yields an identifier. A missing key,
// 2^32, a negative number and a string all give none.
TEST(ScreenIdentifier, FromTheScreensNumber) {
  Screen screen;
  EXPECT_FALSE(ScreenIdentifier::from(screen));
  screen.deviceDescription.set("NSScreenNumber", 69733378);
  EXPECT_EQ(ScreenIdentifier::from(screen), ScreenIdentifier{69733378});
  screen.deviceDescription.set("NSScreenNumber", std::int64_t(1) << 32);
  EXPECT_FALSE(ScreenIdentifier::from(screen));
  screen.deviceDescription.set("NSScreenNumber", -1);
  EXPECT_FALSE(ScreenIdentifier::from(screen));
  screen.deviceDescription.set("NSScreenNumber", "1");
  EXPECT_FALSE(ScreenIdentifier::from(screen));
}

TEST(WallpaperInfo, PathAndName) {
  WallpaperInfo w{Url::fromFilePath("/Users/me/Pictures/Sea Shore.heic", false), WallpaperStyle::fit, std::nullopt,
                  std::nullopt};
  EXPECT_EQ(w.imagePath(), "/Users/me/Pictures/Sea Shore.heic");
  EXPECT_EQ(w.imageName(), "Sea Shore.heic");
}

TEST(KitEnvironment, VersionTestAndPaths) {
  // A bare major number fills minor and patch with 0. An empty string, a trailing dot, letters,
  // four parts, a sign or a trailing space are all rejected.
  EXPECT_EQ(SystemVersion::parse("14"), (SystemVersion{14, 0, 0}));
  EXPECT_EQ(SystemVersion::parse("13.6.1"), (SystemVersion{13, 6, 1}));
  for (const char* bad : {"", "14.", "a", "14.0.0.1", "-1", "14 "}) EXPECT_FALSE(SystemVersion::parse(bad)) << bad;
  // atLeast compares major, then minor, then patch; 15.0.0 is at least 14.3.0 because the major
  // number decides first.
  EXPECT_TRUE((SystemVersion{14, 0, 0}).atLeast(14, 0, 0));
  EXPECT_FALSE((SystemVersion{13, 9, 9}).atLeast(14, 0, 0));
  EXPECT_TRUE((SystemVersion{15, 0, 0}).atLeast(14, 3, 0));
  EXPECT_FALSE((SystemVersion{14, 2, 0}).atLeast(14, 2, 1));

  KitEnvironment env;
  // The home ends in a slash. expandTilde appends what follows "~/" to it and returns "~" alone as
  // the home unchanged. A tilde that is not at the start is left as it is, and systemPath puts the
  // system root in front of an absolute path.
  env.home = "/home/u/";
  env.systemRoot = "/tmp/root";
  EXPECT_EQ(env.expandTilde("~/Library/x"), "/home/u/Library/x");
  EXPECT_EQ(env.expandTilde("~"), "/home/u/");
  EXPECT_EQ(env.expandTilde("/abs/~"), "/abs/~");
  EXPECT_EQ(env.systemPath("/Library/Screen Savers"), "/tmp/root/Library/Screen Savers");
}

TEST(KitEnvironment, FromTheProcessEnvironment) {
  ::setenv("NOCTIVAR_KIT_HOME", "/tmp/kit-home", 1);
  ::setenv("NOCTIVAR_KIT_ROOT", "/tmp/kit-root", 1);
  ::setenv("NOCTIVAR_KIT_SYSTEM_VERSION", "13.5", 1);
  // fromProcess reads the three NOCTIVAR_KIT_ variables. "13.5" parses as 13.5.0, below Sonoma,
  // and both tool paths are built under the given root.
  KitEnvironment env = KitEnvironment::fromProcess();
  EXPECT_EQ(env.home, "/tmp/kit-home");
  EXPECT_EQ(env.systemRoot, "/tmp/kit-root");
  EXPECT_EQ(env.systemVersion, (SystemVersion{13, 5, 0}));
  EXPECT_FALSE(env.isSonomaOrLater());
  EXPECT_EQ(env.pluginkitPath, "/tmp/kit-root/usr/bin/pluginkit");
  EXPECT_EQ(env.killallPath, "/tmp/kit-root/usr/bin/killall");
  ::setenv("NOCTIVAR_KIT_SYSTEM_VERSION", "garbage", 1);
  // A version that cannot be parsed counts as Sonoma or later.
  EXPECT_TRUE(KitEnvironment::fromProcess().isSonomaOrLater());
  ::unsetenv("NOCTIVAR_KIT_HOME");
  ::unsetenv("NOCTIVAR_KIT_ROOT");
  ::unsetenv("NOCTIVAR_KIT_SYSTEM_VERSION");
}
