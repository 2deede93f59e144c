// Strict reads of JSON members that fail with the decoder's missing-key and type-mismatch errors.
#pragma once

#include "engine/DecodingError.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace noctivar::engine::json_read {

// "a number", "a string", ... as the error texts name JSON types.
std::string describeType(const nlohmann::json& j);

[[noreturn]] void missingKey(const std::string& key);
[[noreturn]] void mismatch(const std::string& expected, const nlohmann::json& found);

void requireObject(const nlohmann::json& j, const std::string& what);
double requiredDouble(const nlohmann::json& object, const std::string& key);
bool requiredBool(const nlohmann::json& object, const std::string& key);
std::string requiredString(const nlohmann::json& object, const std::string& key);

// The value as a number / integer / bool / string, or the type-mismatch error.
double asDouble(const nlohmann::json& j);
int64_t asInt64(const nlohmann::json& j);
bool asBool(const nlohmann::json& j);
std::string asString(const nlohmann::json& j);

// The member when present and not null.
const nlohmann::json* optionalMember(const nlohmann::json& object, const std::string& key);

} // namespace noctivar::engine::json_read
