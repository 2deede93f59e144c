/*
 * Reads a setting value back as one of its cases; each accessor gives nothing when the value holds
 * another case. Values encode to JSON as an object with one key naming the case, whose value is an
 * object holding the payload under "_0". Decoding checks that shape and throws DecodingError when
 * it does not match.
 */
#include "engine/SettingValue.h"

#include "engine/DecodingError.h"
#include "engine/JsonRead.h"

#include <array>
#include <nlohmann/json.hpp>

namespace noctivar::engine {

using platform::RGBA;

std::optional<double> SettingValue::asNumber() const {
  if (kind_ != Case::number) return std::nullopt;
  return std::get<double>(payload_);
}
std::optional<bool> SettingValue::asBool() const {
  if (kind_ != Case::boolean) return std::nullopt;
  return std::get<bool>(payload_);
}
std::optional<RGBA> SettingValue::asColor() const {
  if (kind_ != Case::color) return std::nullopt;
  return std::get<RGBA>(payload_);
}
// Choice and text both hold a std::string; only kind_ tells them apart.
std::optional<std::string> SettingValue::asChoice() const {
  if (kind_ != Case::choice) return std::nullopt;
  return std::get<std::string>(payload_);
}
std::optional<std::string> SettingValue::asText() const {
  if (kind_ != Case::text) return std::nullopt;
  return std::get<std::string>(payload_);
}

const char* caseName(SettingValue::Case c) {
  switch (c) {
  case SettingValue::Case::number: return "number";
  case SettingValue::Case::boolean: return "bool";
  case SettingValue::Case::color: return "color";
  case SettingValue::Case::choice: return "choice";
  case SettingValue::Case::text: return "text";
  }
  // Reached only for a Case value outside the enum, which falls back to "number".
  return "number";
}

namespace {
nlohmann::json colorJson(const RGBA& c) {
  nlohmann::json j = nlohmann::json::object();
  j["r"] = c.r;
  j["g"] = c.g;
  j["b"] = c.b;
  j["a"] = c.a;
  return j;
}

RGBA colorFromJson(const nlohmann::json& j) {
  json_read::requireObject(j, "RGBA");
  RGBA c;
  c.r = json_read::requiredDouble(j, "r");
  c.g = json_read::requiredDouble(j, "g");
  c.b = json_read::requiredDouble(j, "b");
  // All four components are required; a missing one throws, so no default alpha of 1 is filled in.
  c.a = json_read::requiredDouble(j, "a");
  return c;
}
} // namespace

void to_json(nlohmann::json& j, const SettingValue& v) {
  nlohmann::json payload;
  switch (v.kind()) {
  // Each case reads the accessor that matches the switched kind, so the dereference always has a
  // value.
  case SettingValue::Case::number: payload = *v.asNumber(); break;
  case SettingValue::Case::boolean: payload = *v.asBool(); break;
  case SettingValue::Case::color: payload = colorJson(*v.asColor()); break;
  case SettingValue::Case::choice: payload = *v.asChoice(); break;
  case SettingValue::Case::text: payload = *v.asText(); break;
  }
  j = nlohmann::json::object();
  // A number 1.5 encodes as {"number":{"_0":1.5}}, and true as {"bool":{"_0":true}}.
  j[caseName(v.kind())] = nlohmann::json{{"_0", std::move(payload)}};
}

void from_json(const nlohmann::json& j, SettingValue& v) {
  json_read::requireObject(j, "SettingValue");
  static constexpr std::array cases{SettingValue::Case::number, SettingValue::Case::boolean,
                                    SettingValue::Case::color, SettingValue::Case::choice,
                                    SettingValue::Case::text};
  std::optional<SettingValue::Case> found;
  int present = 0;
  // Counts every case key present, so both {} and an object with both "number" and "text" fail.
  // Keys other than the five case names are ignored.
  for (auto c : cases) {
    if (j.contains(caseName(c))) {
      ++present;
      found = c;
    }
  }
  if (present != 1)
    throw DecodingError(DecodingError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  const auto& nested = j.at(caseName(*found));
  // The payload must be wrapped in an object; a bare value under the case key is rejected.
  json_read::requireObject(nested, caseName(*found));
  switch (*found) {
  case SettingValue::Case::number: v = SettingValue::number(json_read::requiredDouble(nested, "_0")); break;
  case SettingValue::Case::boolean: v = SettingValue::boolean(json_read::requiredBool(nested, "_0")); break;
  case SettingValue::Case::color: {
    // A missing "_0" is reported through missingKey before colorFromJson reads the nested colour
    // object.
    if (!nested.contains("_0")) json_read::missingKey("_0");
    v = SettingValue::color(colorFromJson(nested.at("_0")));
    break;
  }
  case SettingValue::Case::choice: v = SettingValue::choice(json_read::requiredString(nested, "_0")); break;
  case SettingValue::Case::text: v = SettingValue::text(json_read::requiredString(nested, "_0")); break;
  }
}

} // namespace noctivar::engine
