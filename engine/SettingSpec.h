// One user-adjustable setting of a scene, and the rule that turns a stored value into a valid one.
#pragma once

#include "engine/ChoiceOption.h"
#include "engine/SettingValue.h"

#include <optional>
#include <string>
#include <vector>

namespace noctivar::engine {

struct SettingSpec {
  struct Kind {
    enum class Case { slider, choice, text, toggle, color };
    Case kind = Case::toggle;
    // slider
    double min = 0;
    double max = 0;
    double step = 0;
    std::optional<std::string> unit;
    // choice
    std::vector<ChoiceOption> options;
    // text
    int maxLength = 0;

    static Kind slider(double min, double max, double step, std::optional<std::string> unit = std::nullopt);
    static Kind choice(std::vector<ChoiceOption> options);
    static Kind text(int maxLength);
    static Kind toggle();
    static Kind color();
    friend bool operator==(const Kind&, const Kind&) = default;
  };

  std::string key;
  std::string title;
  Kind kind;
  SettingValue defaultValue;
  std::optional<std::string> help;

  // The valid value for this spec: clamped, snapped, trimmed or the default. Never fails.
  SettingValue resolve(const std::optional<SettingValue>& stored) const;

  friend bool operator==(const SettingSpec&, const SettingSpec&) = default;
};

// The spec that heads every scene's settings: "playbackSpeed", 0.25 to 3, step 0.05, default 1.
const SettingSpec& playbackSpeedSpec();

} // namespace noctivar::engine
