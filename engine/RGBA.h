// A colour as four doubles: sRGB with straight alpha, components meant to lie in 0 to 1.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace noctivar::engine {

struct RGBA {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
  friend bool operator==(const RGBA&, const RGBA&) = default;
};

// {"r":..,"g":..,"b":..,"a":..}; all four members are required when decoding.
void to_json(nlohmann::json& j, const RGBA& c);
void from_json(const nlohmann::json& j, RGBA& c);

} // namespace noctivar::engine
