// Measuring tool, never run by ctest: one kit write on a store of many Space records, in a temporary
// home with a fake wallpaper agent. Run under /usr/bin/time -v for the peak memory.
//
//   kit_large_store <space records> space|extension|wallpaper
//
// The store holds a screen saver for every Space ("AllSpacesAndDisplays" "Idle") and the given number
// of empty Space records. "space" sets a screen saver for one Space of the tree (the
// choice for every Space moves down into each record), "extension" installs an extension in both slots
// (each record's "Default" gets them), "wallpaper" for the desktop only (each record's "Default" gets
// it in both slots, as no record has a screen saver of its own). Prints the outcome or the error and the time the write took.
#include "KitFixture.h"
#include "kit/ScreensaverManager.h"
#include "kit/WallpaperManager.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

using namespace noctivar::kit;
using namespace noctivar::kit::testing;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <space records> space|extension|wallpaper\n", argv[0]);
    return 2;
  }
  const long records = std::stol(argv[1]);
  const std::string operation = argv[2];
  TempKit kit;
  KitFixture fx(kit);
  fx.display(1, "AAAAAAAA-0000-0000-0000-00000000000A", "One").spaces = {{"S1", 1, 11, true}, {"S2", 2, 12}};
  fx.write();
  fx.module("Library/Screen Savers/Drift.saver");
  fx.module("Library/Screen Savers/Flurry.saver");
  kit.fakeAgent("");

  const auto drift = KitFixture::moduleSlot((kit.root / "Library/Screen Savers/Drift.saver").string());
  PlistDictionary spaces;
  for (long i = 0; i < records; ++i)
    spaces.set(std::string("R").append(std::to_string(i)), PlistDictionary{});
  fx.writeStore(PlistDictionary{{"AllSpacesAndDisplays", PlistDictionary{{"Type", "idle"}, {"Idle", drift}}},
                                {"Spaces", spaces}});

  const auto start = std::chrono::steady_clock::now();
  std::string result;
  try {
    if (operation == "space") {
      ScreensaverManager saver;
      result = saver.setScreensaverForSpace("Flurry", "S1", nullptr, false, false) == WriteOutcome::applied ? "applied"
                                                                                                          : "rolled back";
    } else {
      WallpaperManager wallpaper;
      wallpaper.setWallpaperExtension("com.noctivar.app.extension", noctivar::platform::toBytes("noctivar"),
                                      operation == "wallpaper" ? WallpaperExtensionSlot::desktop
                                                               : WallpaperExtensionSlot::both,
                                      std::nullopt, false);
      result = "applied";
    }
  } catch (const std::exception& e) {
    result = std::string("error: ") + e.what();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld records, %s: %s\n%.2f s\n", records, operation.c_str(), result.c_str(), seconds);
  return 0;
}
