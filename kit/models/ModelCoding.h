// JSON coding helpers shared by the kit's records: URLs as their text, optionals left out when absent.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/url/Url.h"

namespace noctivar::kit::coding {

inline nlohmann::json encodeUrl(const platform::Url& url) { return url.absoluteString(); }

inline platform::Url decodeUrl(const nlohmann::json& j) {
  auto url = platform::Url::parse(j.get<std::string>());
  if (!url) throw std::invalid_argument("Invalid URL string.");
  return *url;
}

template <class T> void putOptional(nlohmann::json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

template <class T> std::optional<T> getOptional(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->template get<T>();
}

} // namespace noctivar::kit::coding
