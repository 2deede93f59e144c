/*
 * Checks four host-side policies against expected outcomes: the frame rate chosen from a cap, a
 * presentation mode and power or visibility flags; whether the idle host may exit given how many
 * windows it hosts; how much of a display the visible windows cover; and the energy state read
 * from power-status directory trees. Each table test builds its inputs with small helpers and runs
 * every row under SCOPED_TRACE, so a failure names its case, then compares one result per row. The
 * occlusion tests use FakeScreens, which supplies displays and a window list and counts how often
 * that list is read.
 */
#include "extension/host/EnergyState.h"
#include "extension/host/FrameRatePolicy.h"
#include "extension/host/IdleExitRule.h"
#include "extension/host/Occlusion.h"
#include "platform/screens/FakeScreens.h"

#include <gtest/gtest.h>

using namespace noctivar::extension;
using namespace noctivar::platform;
using Mode = FrameRatePolicy::Mode;

TEST(FrameRatePolicy, Table) {
  struct Case {
    const char* name;
    FrameRatePolicy::Inputs in;
    int64_t fps;
  };
  // Starts from default Inputs with only cap and mode set; each wrapper below turns on one flag
  // and returns the copy, so they nest, as in battery(with(144, Mode::locked)).
  auto with = [](int64_t cap, Mode mode) {
    FrameRatePolicy::Inputs in;
    in.cap = cap;
    in.mode = mode;
    return in;
  };
  auto battery = [](FrameRatePolicy::Inputs in) {
    in.onBattery = true;
    return in;
  };
  auto lowPower = [](FrameRatePolicy::Inputs in) {
    in.lowPowerMode = true;
    return in;
  };
  auto thermal = [](FrameRatePolicy::Inputs in) {
    in.thermalSerious = true;
    return in;
  };
  auto suspended = [](FrameRatePolicy::Inputs in) {
    in.suspended = true;
    return in;
  };
  auto paused = [](FrameRatePolicy::Inputs in) {
    in.wallpaperPaused = true;
    return in;
  };
  auto occluded = [](FrameRatePolicy::Inputs in) {
    in.occluded = true;
    return in;
  };
  // Read the rows as rules: locked gets 120 from a 144 cap, a 60 cap gives 30 in desktop and in
  // preview while preview 10 stays 10, and battery on locked or low power or thermal on idle drop
  // to 30. A cap of 0 or below still yields 1, suspension gives 0 even for a cap of 0 or a
  // preview, and pausing or occlusion give 0 only in desktop, leaving idle, locked and preview at
  // their cap.
  const Case cases[] = {
      {"desktop 60", with(60, Mode::desktop), 30},
      {"idle 60", with(60, Mode::idle), 60},
      {"locked 144", with(144, Mode::locked), 120},
      {"locked 144 on battery", battery(with(144, Mode::locked)), 30},
      {"idle 60 low power", lowPower(with(60, Mode::idle)), 30},
      {"idle 60 thermal", thermal(with(60, Mode::idle)), 30},
      {"preview 10", with(10, Mode::preview), 10},
      {"preview 60", with(60, Mode::preview), 30},
      {"desktop cap 0", with(0, Mode::desktop), 1},
      {"idle cap -5", with(-5, Mode::idle), 1},
      {"suspended cap 0", suspended(with(0, Mode::idle)), 0},
      {"suspended preview", suspended(with(60, Mode::preview)), 0},
      {"desktop paused", paused(with(60, Mode::desktop)), 0},
      {"desktop occluded", occluded(with(60, Mode::desktop)), 0},
      {"idle paused", paused(with(60, Mode::idle)), 60},
      {"locked occluded", occluded(with(90, Mode::locked)), 90},
      {"preview paused", paused(with(20, Mode::preview)), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FrameRatePolicy::fps(c.in), c.fps);
  }
}

TEST(IdleExitRule, ExitsOnlyWithNothingHosted) {
  // Exit is allowed only for zero hosted windows; otherwise the reason embeds the count before a
  // fixed "window(s)" suffix, the same wording for 1 as for 3.
  EXPECT_TRUE(IdleExitRule::decide(0).exit);
  auto stay = IdleExitRule::decide(3);
  EXPECT_FALSE(stay.exit);
  EXPECT_EQ(stay.reason, "hosting 3 window(s)");
  EXPECT_EQ(IdleExitRule::decide(1).reason, "hosting 1 window(s)");
}

TEST(Occlusion, CoverageTable) {
  // The display starts at x = 100, so the left half spans 100 to 1060, which is 960 / 1920 = 0.5
  // coverage; a window at x = 2020 begins exactly on the display's right edge and overlaps
  // nothing.
  const Rect display{100, 0, 1920, 1080};
  // Defaults to no alpha and layer 0; the rows show that only layer 0 counts, that a missing layer
  // or missing bounds covers nothing, and that alpha must be above 0.5 to cover.
  auto window = [](Rect bounds, std::optional<double> alpha = std::nullopt, std::optional<int64_t> layer = 0) {
    return WindowEntry{layer, alpha, bounds};
  };
  struct Case {
    const char* name;
    std::optional<std::vector<WindowEntry>> windows;
    double coverage;
  };
  // A window larger than the display still gives exactly 1.0, and a 1 x 400 sliver is expected to
  // give exactly 0 rather than its tiny share of the area.
  const Case cases[] = {
      {"full screen", std::vector{window(display)}, 1.0},
      {"larger than the display", std::vector{window({0, -50, 3000, 2000})}, 1.0},
      {"left half", std::vector{window({100, 0, 960, 1080})}, 0.5},
      {"alpha exactly 0.5", std::vector{window(display, 0.5)}, 0.0},
      {"alpha 0.51", std::vector{window(display, 0.51)}, 1.0},
      {"sliver 1 x 400", std::vector{window({500, 100, 1, 400})}, 0.0},
      {"not a normal window", std::vector{window(display, std::nullopt, 20)}, 0.0},
      {"no layer", std::vector{window(display, std::nullopt, std::nullopt)}, 0.0},
      {"no bounds", std::vector{WindowEntry{0, std::nullopt, std::nullopt}}, 0.0},
      {"on another display", std::vector{window({2020, 0, 1920, 1080})}, 0.0},
      {"two halves", std::vector{window({100, 0, 960, 1080}), window({1060, 0, 960, 1080})}, 1.0},
      {"no list", std::nullopt, 0.0},
      {"empty list", std::vector<WindowEntry>{}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh FakeScreens per row, so windows and read counts never carry over between rows.
    FakeScreens screens;
    screens.setDisplay(7, {display, std::nullopt});
    screens.setWindows(c.windows);
    EXPECT_DOUBLE_EQ(Occlusion::coverage(screens, 7, 24), c.coverage);
  }
}

TEST(Occlusion, UnknownOrEmptyDisplayCountsAsUncovered) {
  FakeScreens screens;
  screens.setWindows(std::vector{WindowEntry{0, std::nullopt, Rect{0, 0, 100, 100}}});
  // Display 1 was never registered and display 2 has zero width, so both report 0 although a 100 x
  // 100 window exists; the read count below covers both calls.
  EXPECT_EQ(Occlusion::coverage(screens, 1, 24), 0.0);
  screens.setDisplay(2, {Rect{0, 0, 0, 100}, std::nullopt});
  EXPECT_EQ(Occlusion::coverage(screens, 2, 24), 0.0);
  EXPECT_EQ(screens.windowListReads(), 0); // no window list asked for a display without area
}

TEST(EnergyState, ReadFromFixtureTrees) {
  // FIXTURES is a macro supplied by the build; each subdirectory under power is a canned status
  // tree, each of the first three sets exactly one flag, and "none" gives the default state.
  const std::filesystem::path root = std::filesystem::path(FIXTURES) / "power";
  EXPECT_EQ(EnergyState::current(PowerStatus(root / "battery")), (EnergyState{true, false, false}));
  EXPECT_EQ(EnergyState::current(PowerStatus(root / "mains")), (EnergyState{false, true, false}));
  EXPECT_EQ(EnergyState::current(PowerStatus(root / "hot")), (EnergyState{false, false, true}));
  EXPECT_EQ(EnergyState::current(PowerStatus(root / "none")), EnergyState{});
}
