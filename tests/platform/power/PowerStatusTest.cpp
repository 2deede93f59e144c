#include "platform/power/PowerStatus.h"

#include <gtest/gtest.h>

using namespace noctivar::platform;

namespace {
struct Case {
  const char* tree;
  bool onBattery, lowPower, thermalSerious;
};
} // namespace

TEST(PowerStatus, ReadingsFromFixtureTrees) {
  const Case cases[] = {
      {"battery", true, false, false},  // mains offline, battery discharging, below every trip point
      {"mains", false, true, false},    // mains online wins over a discharging battery; low-power profile
      {"hot", false, false, true},      // USB offline but battery charging; a zone past its passive trip
      {"warm", false, false, false},    // only an active (fan) trip reached; an unreadable trip is skipped
      {"missing", false, false, false}, // no tree at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    PowerStatus power(std::filesystem::path(FIXTURES) / c.tree);
    EXPECT_EQ(power.onBattery(), c.onBattery);
    EXPECT_EQ(power.lowPowerMode(), c.lowPower);
    EXPECT_EQ(power.thermalSerious(), c.thermalSerious);
  }
}

TEST(PowerStatus, TheRealMachineCanBeReadWithoutFailing) {
  PowerStatus power;
  (void)power.onBattery();
  (void)power.lowPowerMode();
  (void)power.thermalSerious();
}
