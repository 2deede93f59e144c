// The value of one scene setting: a number, bool, colour, choice id or text.
#pragma once

#include "platform/values/RGBA.h"

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>

namespace noctivar::engine {

class SettingValue {
public:
  // Cases in their declaration order; the JSON form names them "number", "bool", "color", "choice", "text".
  enum class Case { number, boolean, color, choice, text };

  static SettingValue number(double v) { return SettingValue(Case::number, v); }
  static SettingValue boolean(bool v) { return SettingValue(Case::boolean, v); }
  static SettingValue color(platform::RGBA v) { return SettingValue(Case::color, v); }
  static SettingValue choice(std::string id) { return SettingValue(Case::choice, std::move(id)); }
  static SettingValue text(std::string v) { return SettingValue(Case::text, std::move(v)); }

  SettingValue() : SettingValue(Case::number, 0.0) {}

  Case kind() const { return kind_; }
  // Each gives the payload when the value holds that case, nothing otherwise.
  std::optional<double> asNumber() const;
  std::optional<bool> asBool() const;
  std::optional<platform::RGBA> asColor() const;
  std::optional<std::string> asChoice() const;
  std::optional<std::string> asText() const;

  friend bool operator==(const SettingValue&, const SettingValue&) = default;

private:
  using Payload = std::variant<double, bool, platform::RGBA, std::string>;
  SettingValue(Case kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Case kind_;
  Payload payload_;
};

const char* caseName(SettingValue::Case c);

// {"<case>":{"_0":<payload>}}. Decoding keeps only the five case names among the members and fails
// with "Invalid number of keys found, expected one." unless exactly one is left; throws DecodingError.
void to_json(nlohmann::json& j, const SettingValue& v);
void from_json(const nlohmann::json& j, SettingValue& v);

} // namespace noctivar::engine
