// Seed policy across hosted windows.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace noctivar::engine {

enum class DisplayMode { independent, mirrored };

inline constexpr std::array<DisplayMode, 2> allDisplayModes{DisplayMode::independent, DisplayMode::mirrored};

// Any value other than mirrored maps to "independent", so both enumerators round-trip through
// displayModeFromRaw.
constexpr std::string_view rawValue(DisplayMode m) {
  return m == DisplayMode::mirrored ? "mirrored" : "independent";
}

// Any other text, including a different letter case, gives nullopt rather than a default mode.
constexpr std::optional<DisplayMode> displayModeFromRaw(std::string_view raw) {
  if (raw == "independent") return DisplayMode::independent;
  if (raw == "mirrored") return DisplayMode::mirrored;
  return std::nullopt;
}

} // namespace noctivar::engine
