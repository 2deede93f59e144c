/*
 * Tests the command-line helpers in-process, with no GPU or encoder: parsing of sizes, option
 * values and `--set` overrides, the warnings about arguments and values, thumbnail rendering, mode
 * dispatch, the timing summary and the install report. `FakeRenderer` stands in for the real
 * renderer: it records every call's arguments and returns a tiny bitmap, or `std::nullopt` for ids
 * listed in `failing`. The `Thumbnails` fixture moves the working folder into a fresh temporary
 * folder for each test, so relative output paths such as "out" land there, and it moves back
 * afterwards. Each test checks the printed lines, the exit status, the files on disk and the
 * recorded calls together.
 */
#include "app/CommandLineTools.h"
#include "tests/support/FakeKit.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using noctivar::app::BitmapImage;
using noctivar::app::CommandLineTools;
using noctivar::app::PixelSize;
using noctivar::engine::ChoiceOption;
using noctivar::engine::SceneDescriptor;
using noctivar::engine::SceneSettings;
using noctivar::engine::SceneType;
using noctivar::engine::SettingSpec;
using noctivar::engine::SettingValue;
using Args = CommandLineTools::Arguments;

namespace {

// Six settings of different kinds: playback speed, slider, choice, text, toggle and colour. Their
// defaults (speed 5, palette "graphite", on true) are what `SceneSettings(schema(), {})` yields,
// so the fallback tests compare against them.
std::vector<SettingSpec> schema() {
  using K = SettingSpec::Kind;
  return {
      noctivar::engine::playbackSpeedSpec(),
      {"speed", "Speed", K::slider(1, 20, 0.5), SettingValue::number(5), std::nullopt},
      {"palette", "Palette", K::choice({{"graphite", "Graphite"}, {"sage", "Sage"}}), SettingValue::choice("graphite"),
       std::nullopt},
      {"title", "Title", K::text(20), SettingValue::text("Hi"), std::nullopt},
      {"on", "On", K::toggle(), SettingValue::boolean(true), std::nullopt},
      {"tint", "Tint", K::color(), SettingValue::color({1, 0, 0, 1}), std::nullopt},
  };
}

const SceneDescriptor& pipesDescriptor() {
  // A function-local static, built once on first call; `SceneType` is given the function's
  // address, so the descriptor must outlive every scene type that refers to it.
  static const SceneDescriptor d{"pipes", "Pipes", "NOCTIVAR", "1.0", "", schema(), 14};
  return d;
}
const SceneDescriptor& snakeDescriptor() {
  static const SceneDescriptor d{"snake", "Snake", "NOCTIVAR", "1.0", "", schema(), 8};
  return d;
}
const SceneDescriptor& slashDescriptor() {
  // The id holds "/", which a thumbnail's file name cannot take; it is kept out of `catalogue` and
  // passed in explicitly where that refusal is tested.
  static const SceneDescriptor d{"a/b", "Slash", "NOCTIVAR", "1.0", "", schema(), 0};
  return d;
}

// The command line never builds scenes itself: only the renderer would.
const SceneType pipesType{&pipesDescriptor, nullptr};
const SceneType snakeType{&snakeDescriptor, nullptr};
const SceneType slashType{&slashDescriptor, nullptr};
// Pipes comes before snake: thumbnail lines are printed in this order whatever order `--only`
// names them in.
const std::vector<SceneType> catalogue{pipesType, snakeType};

// One renderer call's arguments, kept so tests can see which option values reached the renderer
// and which fell back.
struct Call {
  std::string id;
  SceneSettings settings;
  uint64_t seed;
  int64_t width, height;
  double scale;
  std::optional<double> warmup;
};

struct FakeRenderer {
  std::vector<Call> calls;
  std::set<std::string> failing;
  CommandLineTools::Renderer renderer() {
    // Captures `this`, so the returned function must not outlive the `FakeRenderer`; the fixture
    // keeps both for the whole test.
    return [this](const SceneType& t, const SceneSettings& s, uint64_t seed, int64_t w, int64_t h, double scale,
                  std::optional<double> warmup) -> std::optional<BitmapImage> {
      // Recorded before the failure check, so a failed render still counts in `calls`; a target
      // refused before rendering never gets here.
      calls.push_back({t.descriptor().id, s, seed, w, h, scale, warmup});
      if (failing.contains(t.descriptor().id)) return std::nullopt;
      // Two RGBA pixels, 2 wide and 1 high: 8 bytes, 4 per pixel.
      return BitmapImage{2, 1, {10, 20, 30, 255, 40, 50, 60, 255}};
    };
  }
};

class Thumbnails : public ::testing::Test {
protected:
  // Relative output folders are resolved against the working folder, so each test writes only
  // inside its own temporary folder.
  void SetUp() override {
    previous = fs::current_path();
    fs::current_path(dir);
  }
  // Runs before the members are destroyed, so the working folder is left before `tmp` removes its
  // folder.
  void TearDown() override { fs::current_path(previous); }
  // Prepends a program name to stand in for argv[0]. `out` is cleared on each call, but
  // `fake.calls` keeps growing across calls, which is why later checks read `calls.back()`.
  int run(Args args, const std::vector<SceneType>& types = catalogue) {
    args.insert(args.begin(), "noctivar");
    out.str("");
    return CommandLineTools::renderThumbnails(args, types, fake.renderer(), out);
  }
  // Must stay declared before `dir`: members are initialised in declaration order, and `dir` is
  // read from `tmp`.
  noctivar::testing::TempDir tmp{"noctivar-cli"};
  const fs::path dir = tmp.path();
  fs::path previous;
  std::ostringstream out;
  FakeRenderer fake;
};

} // namespace

TEST(CommandLineTools, SizeArgument) {
  struct Case {
    Args args;
    std::optional<PixelSize> expected;
  } cases[] = {
      {{"--size", "640x360"}, PixelSize{640, 360}},
      {{"--size", "640x360x9"}, std::nullopt},
      {{"--size", "640x360xabc"}, PixelSize{640, 360}},
      {{"--size", "640X360"}, std::nullopt},
      {{"--size", "x640xx360x"}, PixelSize{640, 360}},
      {{"--size", "-5x+10"}, PixelSize{-5, 10}},
      {{"--size", "99999999999999999999x1"}, std::nullopt},
      {{"--size", " 64x36"}, std::nullopt},
      {{"--size"}, std::nullopt},
      {{"--only", "640x360"}, std::nullopt},
      {{"--size", "1x2", "--size", "3x4"}, PixelSize{1, 2}},
  };
  // Pins edge cases of the size syntax: a sign is taken ("-5x+10" gives -5 by 10), while an
  // upper-case X, a leading space or a number too large for the type gives nothing; with two
  // `--size` options, the first is used.
  for (const auto& c : cases) {
    EXPECT_EQ(CommandLineTools::sizeArgument(c.args), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(CommandLineTools, OptionValueIsTheNextArgumentOfTheFirstOccurrence) {
  // The value is the argument after the first exact match, even one that looks like an option; a
  // match with nothing after it gives `std::nullopt`, and "--seeds" is not "--seed".
  EXPECT_EQ(CommandLineTools::optionValue("--seed", {"a", "--seed", "--x", "--seed", "4"}), "--x");
  EXPECT_EQ(CommandLineTools::optionValue("--seed", {"a", "--seed"}), std::nullopt);
  EXPECT_EQ(CommandLineTools::optionValue("--seed", {"--seeds", "1"}), std::nullopt);
}

TEST(CommandLineTools, ParseOverrides) {
  // Only four entries survive. The colour `tint`, the unknown key, the pieces without a key or
  // value, the empty piece and the non-number playback speed are dropped. `title=a=b` splits at
  // the first "=" only, and the choice "bogus" is kept as given.
  auto o = CommandLineTools::parseOverrides(
      "speed=7.5,palette=bogus,title=a=b,on=TRUE,tint=0.5,nokey=3,speed2,=5,speed=,,playbackSpeed=abc", schema());
  std::map<std::string, SettingValue> expected{
      {"speed", SettingValue::number(7.5)},
      {"palette", SettingValue::choice("bogus")}, // handed on unchecked; resolution falls back later
      {"title", SettingValue::text("a=b")},
      {"on", SettingValue::boolean(false)},
  };
  EXPECT_EQ(o, expected);

  // The later of two pieces for one key wins. Only the exact "true" is true: "1" and "TRUE" both
  // give false.
  EXPECT_EQ(CommandLineTools::parseOverrides("on=true,on=1", schema()).at("on"), SettingValue::boolean(false));
  EXPECT_EQ(CommandLineTools::parseOverrides("on=1,on=true", schema()).at("on"), SettingValue::boolean(true));
  // Exponent notation is a number: "1e1" gives 10.
  EXPECT_EQ(CommandLineTools::parseOverrides("speed=1e1", schema()).at("speed"), SettingValue::number(10));
  EXPECT_TRUE(CommandLineTools::parseOverrides("", schema()).empty());
}

TEST_F(Thumbnails, WritesEveryScenePrintsOneLineEachAndExitsZero) {
  EXPECT_EQ(run({"--render-thumbnails", "out"}), 0);
  EXPECT_EQ(out.str(), "✔ pipes → out/pipes.png\n✔ snake → out/snake.png\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "out" / "pipes.png"));
  ASSERT_EQ(fake.calls.size(), 2u);
  const Call& c = fake.calls[0];
  // The defaults when no option is given: this seed, 1280x720 at scale 2, each scene's own
  // warm-up, and every setting at its schema default.
  EXPECT_EQ(c.seed, 96624215u);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.scale, 2.0);
  EXPECT_EQ(c.warmup, std::nullopt);
  EXPECT_EQ(c.settings, SceneSettings(schema(), {}));
}

TEST_F(Thumbnails, OptionsReachTheRenderer) {
  EXPECT_EQ(run({"--render-thumbnails", "out", "--only", ",snake,,pipes,", "--seed", "12", "--warmup", "0.5",
                 "--size", "320x180", "--suffix", "_2x", "--set", "speed=7,palette=sage,on=false"}),
            0);
  // The `--only` list's order and its empty pieces change nothing; the suffix goes between the id
  // and ".png".
  EXPECT_EQ(out.str(), "✔ pipes → out/pipes_2x.png\n✔ snake → out/snake_2x.png\n"); // catalogue order
  ASSERT_EQ(fake.calls.size(), 2u);
  const Call& c = fake.calls[0];
  EXPECT_EQ(c.seed, 12u);
  EXPECT_EQ(c.warmup, 0.5);
  EXPECT_EQ((PixelSize{c.width, c.height}), (PixelSize{320, 180}));
  EXPECT_EQ(c.settings.number("speed"), 7);
  EXPECT_EQ(c.settings.choice("palette"), "sage");
  EXPECT_FALSE(c.settings.boolean("on"));
}

TEST_F(Thumbnails, UnusableValuesFallBackToDefaults) {
  EXPECT_EQ(run({"--render-thumbnails", "out", "--seed", "-3", "--warmup", "inf", "--size", "640X360", "--set",
                 "speed=fast,palette=bogus"}),
            0);
  ASSERT_EQ(fake.calls.size(), 2u);
  const Call& c = fake.calls[0];
  EXPECT_EQ(c.seed, 96624215u);
  EXPECT_EQ(c.warmup, std::nullopt);
  EXPECT_EQ((PixelSize{c.width, c.height}), (PixelSize{1280, 720}));
  EXPECT_EQ(c.settings, SceneSettings(schema(), {}));

  // The seed takes the full unsigned 64-bit range; NaN is refused like the other unusable
  // warm-ups.
  run({"--render-thumbnails", "out", "--warmup", "nan", "--seed", "18446744073709551615"});
  EXPECT_EQ(fake.calls.back().seed, UINT64_MAX);
  EXPECT_EQ(fake.calls.back().warmup, std::nullopt); // not finite: the scene's own warm-up
  // The warm-up has an upper bound of 86400 seconds, inclusive: "86400" is taken below, while
  // "86400.5" and anything larger are refused, and so is a negative value.
  for (const char* warmup : {"1e308", "1e9", "86400.5", "-1"}) {
    run({"--render-thumbnails", "out", "--warmup", warmup});
    EXPECT_EQ(fake.calls.back().warmup, std::nullopt) << warmup;
  }
  run({"--render-thumbnails", "out", "--warmup", "86400"});
  EXPECT_EQ(fake.calls.back().warmup, 86400.0);
}

TEST_F(Thumbnails, TheFolderIsWhatFollowsTheFlagAnOptionsNameToo) {
  // With nothing after `--render-thumbnails`, the folder is "Thumbnails".
  EXPECT_EQ(run({"--only", "pipes", "--render-thumbnails"}), 0);
  EXPECT_EQ(out.str(), "✔ pipes → Thumbnails/pipes.png\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "Thumbnails" / "pipes.png"));

  // "--size" is both the folder and, being an option too, still read as one: 640x360 reaches the
  // renderer.
  EXPECT_EQ(run({"--only", "pipes", "--render-thumbnails", "--size", "640x360"}), 0);
  EXPECT_EQ(out.str(), "✔ pipes → --size/pipes.png\n");
  EXPECT_TRUE(fs::is_regular_file(dir / "--size" / "pipes.png"));
  EXPECT_EQ((PixelSize{fake.calls.back().width, fake.calls.back().height}), (PixelSize{640, 360}));
}

TEST_F(Thumbnails, UnknownIdsInOnlyAreSkipped) {
  EXPECT_EQ(run({"--render-thumbnails", "out", "--only", "pipes,nothing"}), 0);
  EXPECT_EQ(out.str(), "✔ pipes → out/pipes.png\n");
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST_F(Thumbnails, FailuresPrintTheirLineAndExitOne) {
  fake.failing = {"pipes"};
  fs::create_directories("out");
  // Snake's target is a folder, so snake is refused before rendering, while pipes is rendered and
  // fails; any failure makes the exit status 1.
  fs::create_directories("out/snake.png"); // a folder where the file should go: the write fails
  EXPECT_EQ(run({"--render-thumbnails", "out"}), 1);
  std::string text = out.str();
  EXPECT_EQ(text, "✘ pipes: render failed\n✘ snake: out/snake.png is a folder\n");
  EXPECT_EQ(fake.calls.size(), 1u) << "a failure does not stop the others; a target that is no file is not rendered";
}

TEST_F(Thumbnails, AnOnlyListNamingNoSceneRendersNothingAndSucceeds) {
  // An empty list, a list of commas and a list of unknown ids all render nothing, print nothing
  // and succeed.
  for (const char* only : {",", "", "nothing,nor-this"}) {
    EXPECT_EQ(run({"--render-thumbnails", "out", "--only", only}), 0) << only;
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_TRUE(fake.calls.empty());
}

// Renaming over a FIFO or a device would turn it into a regular file: refused before rendering.
TEST_F(Thumbnails, ATargetThatIsNoRegularFileIsRefusedBeforeRendering) {
  fs::create_directories("out");
  ASSERT_EQ(::mkfifo("out/pipes.png", 0644), 0);
  EXPECT_EQ(run({"--render-thumbnails", "out"}), 1);
  EXPECT_EQ(out.str(), "✘ pipes: out/pipes.png is a FIFO\n✔ snake → out/snake.png\n");
  ASSERT_EQ(fake.calls.size(), 1u);
  // The refusal leaves the FIFO as it was, and snake is still rendered.
  EXPECT_EQ(fs::status("out/pipes.png").type(), fs::file_type::fifo);
}

// Warnings name the fallback value that will be used, and only the options of the mode that runs
// are checked, so an install or no mode at all warns about nothing.
TEST(CommandLineTools, ValuesThatFallBackToTheirDefaultsAreReported) {
  struct Case {
    Args args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"--benchmark", "--size", "0x0", "--frames", "-5"},
       {"⚠ --size 0x0 is unusable; using 3440x1440", "⚠ --frames -5 is unusable; using 600"}},
      {{"--benchmark", "--size", "640x360", "--frames", "10"}, {}},
      {{"--benchmark", "--frames", "many"}, {"⚠ --frames many is unusable; using 600"}},
      {{"--render-thumbnails", "out", "--size", "640X360", "--seed", "-3", "--warmup", "inf"},
       {"⚠ --size 640X360 is unusable; using 1280x720", "⚠ --seed -3 is unusable; using 96624215",
        "⚠ --warmup inf is unusable; using each scene's own warm-up"}},
      {{"--render-thumbnails", "out", "--size", "640x360", "--seed", "3", "--warmup", "0.5"}, {}},
      {{"--render-thumbnails", "out", "--only", ","}, {"⚠ --only , names no scene; nothing to render"}},
      // Each "--set" piece that no scene to be rendered can take, once.
      {{"--render-thumbnails", "out", "--set", "speed=7,tint=0.5,nokey=1,speed=x,speed=x,on,=2,title="},
       {"⚠ --set tint=0.5 is unusable: tint is a colour, which --set cannot change; ignored",
        "⚠ --set nokey=1 is unusable: no scene has the setting nokey; ignored",
        "⚠ --set speed=x is unusable: speed takes a number; using its default",
        "⚠ --set on is unusable: not key=value; ignored", "⚠ --set =2 is unusable: not key=value; ignored",
        "⚠ --set title= is unusable: not key=value; ignored"}},
      {{"--render-thumbnails", "out", "--only", "nothing,pipes,nothing", "--set", "speed=7"}, {"⚠ --only nothing names no scene; skipped"}},
      {{"--render-thumbnails", "out", "--only", "nothing", "--set", "speed=7"},
       {"⚠ --only nothing names no scene; skipped",
        "⚠ --set speed=7 is unusable: no scene has the setting speed; ignored"}},
      // A value whose edges would not be seen is shown within "".
      {{"--render-thumbnails", "out", "--only", "pipes, snake", "--warmup", " 0.5", "--set", "speed=7, nokey=1"},
       {"⚠ --warmup \" 0.5\" is unusable; using each scene's own warm-up", "⚠ --only \" snake\" names no scene; skipped",
        "⚠ --set \" nokey=1\" is unusable: no scene has the setting \" nokey\"; ignored"}},
      // Only the mode that runs is checked.
      {{"--install-screensaver", "--size", "0x0", "--frames", "-5"}, {}},
      {{"--size", "0x0"}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CommandLineTools::warnings(c.args, catalogue), c.warnings) << ::testing::PrintToString(c.args);
}

// The argument after an option that takes a value is that value whatever it looks like; any other
// argument that no mode knows is said once; a later occurrence of an option that takes a value is
// said each time, with the first value, which the lookup uses.
TEST(CommandLineTools, ArgumentsThatAreNoOptionOrRepeatAnOptionAreSaid) {
  struct Case {
    Args args;
    std::vector<std::string> warnings;
  } cases[] = {
      {{"noctivar", "--render-thumbnails", "--size", "64x36", "--poster", "--fps", "--render-video"}, {}},
      {{"noctivar", "--benchmark", "--with-wallpaper", "--install-wallpaper", "--frames", "-3", "--suffix", "-x"}, {}},
      {{"noctivar", "--sise", "64x36", "--sise", "--Size", "x\n"},
       {"⚠ --sise is not an option; ignored", "⚠ 64x36 is not an option; ignored", "⚠ --Size is not an option; ignored",
        "⚠ x\\x0A is not an option; ignored"}},
      {{"noctivar", "--set", "a=1", "b=2", "", "--set"},
       {"⚠ b=2 is not an option; ignored", "⚠ \"\" is not an option; ignored", "⚠ --set repeats --set a=1; ignored"}},
      {{"noctivar", "--render-thumbnails", "out", "--size", "64x36", "--size", "320x180", "--size", "x\n"},
       {"⚠ --size 320x180 repeats --size 64x36; ignored", "⚠ --size x\\x0A repeats --size 64x36; ignored"}},
      // The first occurrence is the lookup's even where it is another option's value.
      {{"noctivar", "--render-thumbnails", "--size", "64x36", "--suffix", "", "--size", "8x8", "--suffix", "b"},
       {"⚠ --size 8x8 repeats --size 64x36; ignored", "⚠ --suffix b repeats --suffix \"\"; ignored"}},
      // An option that is the value of its own first occurrence is no repeat; a flag given again changes nothing.
      {{"noctivar", "--only", "--only", "--benchmark", "--benchmark", "--with-wallpaper", "--with-wallpaper"}, {}},
      // The program's own name is no argument.
      {{"--sise"}, {}},
  };
  // The first argument is taken as the program's name and never warned about, which is why
  // `{"--sise"}` gives no warning.
  for (const auto& c : cases)
    EXPECT_EQ(CommandLineTools::argumentWarnings(c.args), c.warnings) << ::testing::PrintToString(c.args);
}

TEST_F(Thumbnails, SeparatorInSuffixOrIdIsRefused) {
  // Refused before any work: no render, no folder.
  EXPECT_EQ(run({"--render-thumbnails", "out", "--only", "pipes", "--suffix", "/../../escaped"}), 1);
  // The suffix is checked before anything else: nothing is rendered, no folder is made, and
  // nothing is written above the temporary folder.
  EXPECT_EQ(out.str(), "✘ --suffix /../../escaped: a file name must not contain \"/\"\n");
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escaped.png"));

  fs::create_directories("out");
  // An id holding "/" fails only that scene; the exit status is 1, the other scene is still
  // written, and no subfolder "a" appears.
  EXPECT_EQ(run({"--render-thumbnails", "out"}, {slashType, snakeType}), 1);
  // `rfind` from position 0 returns 0 only when the output starts with that text.
  EXPECT_EQ(out.str().rfind("✘ a/b: ", 0), 0u) << out.str();
  EXPECT_NE(out.str().find("✔ snake → out/snake.png\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "out" / "a"));
}

TEST(CommandLineTools, DispatchRunsAtMostOneModeInOrderWithItsOptions) {
  using Target = noctivar::app::ScreensaverInstaller::Target;
  std::vector<std::string> ran;
  CommandLineTools::Modes modes;
  // Each fake mode returns its own status (install 3, benchmark 4, thumbnails 5), so the status
  // shows which mode ran; `std::nullopt` means no mode ran at all.
  modes.install = [&](Target t) {
    ran.push_back("install " + std::string(noctivar::app::ScreensaverInstaller::word(t)));
    return 3;
  };
  modes.benchmark = [&](int64_t w, int64_t h, int64_t frames) {
    ran.push_back("benchmark " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(frames));
    return 4;
  };
  modes.thumbnails = [&](const Args&) {
    ran.push_back("thumbnails");
    return 5;
  };
  // Install beats benchmark, and benchmark beats thumbnails. `--with-wallpaper` only widens an
  // install, and a video alone runs none of these modes. The benchmark falls back to 3440x1440 and
  // 600 frames, while 0 frames is taken as given.
  struct Case {
    Args args;
    std::optional<int> status;
    std::string ran;
  } cases[] = {
      {{}, std::nullopt, ""},
      {{"--render-video", "x.mp4"}, std::nullopt, ""},
      {{"--with-wallpaper"}, std::nullopt, ""},
      {{"--install-screensaver"}, 3, "install screensaver"},
      {{"--install-screensaver", "--with-wallpaper"}, 3, "install screensaver and wallpaper"},
      {{"--install-wallpaper"}, 3, "install wallpaper"},
      {{"--install-wallpaper", "--with-wallpaper"}, 3, "install wallpaper"},
      {{"--install-wallpaper", "--install-screensaver"}, 3, "install screensaver and wallpaper"},
      {{"--benchmark", "--install-screensaver"}, 3, "install screensaver"},
      {{"--benchmark"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--size", "640x360", "--frames", "12"}, 4, "benchmark 640x360 12"},
      {{"--benchmark", "--frames"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--frames", "ten"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--frames", "-5"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--frames", "0"}, 4, "benchmark 3440x1440 0"},
      {{"--benchmark", "--size", "0x360"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--size", "-640x360"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--size", "640X360"}, 4, "benchmark 3440x1440 600"},
      {{"--benchmark", "--render-thumbnails"}, 4, "benchmark 3440x1440 600"},
      {{"--render-thumbnails", "--benchmark-not"}, 5, "thumbnails"},
  };
  for (const auto& c : cases) {
    ran.clear();
    Args args = c.args;
    args.insert(args.begin(), "noctivar");
    // `ran` is cleared for every case, so at most one entry shows that a single mode ran.
    EXPECT_EQ(CommandLineTools::run(args, modes), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.empty() ? "" : ran[0], c.ran) << ::testing::PrintToString(c.args);
    EXPECT_LE(ran.size(), 1u);
  }
}

TEST(CommandLineTools, MsAndWarmupSteps) {
  std::vector<double> twenty;
  // Twenty times from 20 ms down to 1 ms. The mean is 210 / 20 = 10.5 ms, and the expected p95 is
  // the 19th smallest of the 20, 19 ms, whatever the input order.
  for (int i = 20; i >= 1; --i) twenty.push_back(i / 1000.0);
  EXPECT_EQ(CommandLineTools::ms(twenty), "avg 10.50 ms, p95 19.00 ms");
  EXPECT_EQ(CommandLineTools::ms({}), "avg 0.00 ms, p95 0.00 ms");
  EXPECT_EQ(CommandLineTools::ms({0.0125}), "avg 12.50 ms, p95 12.50 ms");
  struct Case {
    double seconds;
    int64_t steps;
  } cases[] = {{0, 0}, {0.5, 30}, {14, 840}, {-1, 0}, {NAN, 0}, {INFINITY, 0}, {1e300, 0}};
  // Steps are seconds times the rate: 0.5 s at 60 gives 30, and 14 s gives 840. Negative, NaN,
  // infinite and huge times all give 0 steps.
  for (const auto& c : cases) EXPECT_EQ(CommandLineTools::warmupSteps(c.seconds, 60), c.steps) << c.seconds;
}

TEST(CommandLineTools, InstallPrintsTheOutcomeAndItsStatus) {
  auto state = std::make_shared<noctivar::testing::FakeKitState>();
  // The second argument answers true for any target, so only the kit's error decides the outcome.
  noctivar::app::ScreensaverInstaller installer(noctivar::testing::fakeKitFactory(state), [](auto) { return true; });
  using Target = noctivar::app::ScreensaverInstaller::Target;
  std::ostringstream out;
  EXPECT_EQ(CommandLineTools::install(Target::both, installer, out), 0);
  EXPECT_EQ(out.str(), "✔ NOCTIVAR set as screensaver and wallpaper\n");
  // The kit's error is printed as its text after "✘", and the status becomes 1.
  state->failWith = noctivar::kit::MossplateError::permissionDenied("Index.plist");
  out.str("");
  EXPECT_EQ(CommandLineTools::install(Target::wallpaper, installer, out), 1);
  EXPECT_EQ(out.str(), "✘ Permission denied: Index.plist\n");
}
