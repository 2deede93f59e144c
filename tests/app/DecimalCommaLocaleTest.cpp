// The app runs under the user's locale (the GUI toolkit sets it at start-up): numbers that come
// from outside or go out as text must read and print the same under a decimal-comma locale.
#include "app/CommandLineTools.h"
#include "engine/SettingSpec.h"
#include "platform/reflect/Reflectable.h"
#include "tests/support/DecimalCommaLocale.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace noctivar;
using app::CommandLineTools;

TEST(DecimalCommaLocale, NumbersReadAndPrintAsInTheCLocale) {
  noctivar::testing::DecimalCommaLocale comma;
  // The command line.
  EXPECT_EQ(CommandLineTools::numberOption("--warmup", {"--warmup", "1.5"}), 1.5);
  EXPECT_EQ(CommandLineTools::numberOption("--warmup", {"--warmup", "1,5"}), std::nullopt);
  const std::vector<engine::SettingSpec> schema{engine::playbackSpeedSpec()};
  auto overrides = CommandLineTools::parseOverrides(schema[0].key + "=1.25", schema);
  ASSERT_EQ(overrides.count(schema[0].key), 1u);
  EXPECT_EQ(overrides.at(schema[0].key), engine::SettingValue::number(1.25));
  EXPECT_EQ(CommandLineTools::ms({0.0125}), "avg 12.50 ms, p95 12.50 ms");
  // JSON (settings.json and the kit's records) in and out.
  EXPECT_EQ(nlohmann::json::parse("{\"a\": 1.5}").at("a").get<double>(), 1.5);
  EXPECT_EQ(nlohmann::json(2.5).dump(), "2.5");
  // Texts made of numbers.
  EXPECT_EQ(platform::describe(platform::ReflectValue(0.1)), "0.1");
}
