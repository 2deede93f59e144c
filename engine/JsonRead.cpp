/*
 * Reads JSON members strictly and throws DecodingError for a missing key, a wrong type or an
 * integer out of range. The required… functions look up a member and pass it to the matching as…
 * conversion.
 */
#include "engine/JsonRead.h"

#include <cmath>

namespace noctivar::engine::json_read {

std::string describeType(const nlohmann::json& j) {
  if (j.is_null()) return "a null value";
  if (j.is_boolean()) return "bool";
  // Integers, unsigned values and floats all report "number".
  if (j.is_number()) return "number";
  if (j.is_string()) return "a string";
  if (j.is_array()) return "an array";
  if (j.is_object()) return "a dictionary";
  return "an unknown value";
}

void missingKey(const std::string& key) {
  throw DecodingError(DecodingError::Kind::keyNotFound, "No value associated with key \"" + key + "\".");
}

void mismatch(const std::string& expected, const nlohmann::json& found) {
  throw DecodingError(DecodingError::Kind::typeMismatch,
                      "Expected to decode " + expected + " but found " + describeType(found) + " instead.");
}

void requireObject(const nlohmann::json& j, const std::string& what) {
  if (!j.is_object()) mismatch("Dictionary<String, Any>", j);
}

static const nlohmann::json& member(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  // missingKey always throws, so the dereference below is reached only for a key that was found.
  if (it == object.end()) missingKey(key);
  return *it;
}

double asDouble(const nlohmann::json& j) {
  if (!j.is_number()) mismatch("Double", j);
  return j.get<double>();
}

int64_t asInt64(const nlohmann::json& j) {
  if (j.is_number_integer()) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is reported as corrupted
    // data, not as a type mismatch.
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      throw DecodingError(DecodingError::Kind::dataCorrupted,
                          "Parsed JSON number <" + j.dump() + "> does not fit in Int.");
    return j.get<int64_t>();
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // Integral doubles within range are integers; 60.5 or 1e30 are not.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
    throw DecodingError(DecodingError::Kind::dataCorrupted,
                        "Parsed JSON number <" + j.dump() + "> does not fit in Int.");
  }
  // Strings, bools, null, arrays and objects all end here with a type-mismatch error.
  mismatch("Int", j);
}

bool asBool(const nlohmann::json& j) {
  if (!j.is_boolean()) mismatch("Bool", j);
  return j.get<bool>();
}

std::string asString(const nlohmann::json& j) {
  if (!j.is_string()) mismatch("String", j);
  return j.get<std::string>();
}

double requiredDouble(const nlohmann::json& object, const std::string& key) {
  return asDouble(member(object, key));
}
bool requiredBool(const nlohmann::json& object, const std::string& key) { return asBool(member(object, key)); }
std::string requiredString(const nlohmann::json& object, const std::string& key) {
  return asString(member(object, key));
}

const nlohmann::json* optionalMember(const nlohmann::json& object, const std::string& key) {
  auto it = object.find(key);
  // A null member counts as absent, so {"k": null} and {} both give nullptr.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

} // namespace noctivar::engine::json_read
