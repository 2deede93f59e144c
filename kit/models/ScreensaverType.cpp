/*
 * Maps each screen-saver kind to its stored raw value, file extension, provider name and label,
 * and back from a raw value or an extension. Both reverse lookups walk allScreensaverTypes in
 * order and compare against the forward mappings, so a new kind needs a case in each switch and an
 * entry in that array.
 */
#include "kit/models/ScreensaverType.h"

#include <nlohmann/json.hpp>
#include <string>

namespace noctivar::kit {

std::string_view rawValue(ScreensaverType type) {
  switch (type) {
  case ScreensaverType::traditional: return "saver";
  case ScreensaverType::appExtension: return "appex";
  case ScreensaverType::sequoiaVideo: return "video";
  case ScreensaverType::builtInMac: return "macintosh";
  case ScreensaverType::defaultScreen: return "default";
  }
  // Reached only for a value outside the enumerators.
  return "saver";
}

std::string_view fileExtension(ScreensaverType type) {
  switch (type) {
  case ScreensaverType::traditional: return "saver";
  case ScreensaverType::appExtension: return "appex";
  // Only the two bundle kinds have an extension; every other kind gives "", which the extension
  // lookup matches first at sequoiaVideo.
  default: return "";
  }
}

std::string_view providerIdentifier(ScreensaverType type) {
  switch (type) {
  case ScreensaverType::traditional: return "com.apple.wallpaper.choice.screen-saver";
  case ScreensaverType::appExtension: return "com.apple.NeptuneOneExtension";
  case ScreensaverType::sequoiaVideo: return "com.apple.wallpaper.choice.aerials";
  case ScreensaverType::builtInMac: return "com.apple.wallpaper.choice.macintosh";
  case ScreensaverType::defaultScreen: return "default";
  }
  return "";
}

std::string_view displayName(ScreensaverType type) {
  switch (type) {
  case ScreensaverType::traditional: return "Screen Saver";
  case ScreensaverType::appExtension: return "App Extension";
  case ScreensaverType::sequoiaVideo: return "Video Screensaver";
  case ScreensaverType::builtInMac: return "Classic Mac";
  case ScreensaverType::defaultScreen: return "Default";
  }
  return "";
}

std::optional<ScreensaverType> screensaverTypeFromRawValue(std::string_view raw) {
  for (ScreensaverType t : allScreensaverTypes)
    if (rawValue(t) == raw) return t;
  return std::nullopt;
}

ScreensaverType screensaverTypeForFileExtension(std::string_view extension) {
  std::string lower(extension);
  // Only ASCII letters are lowered, so "SAVER" matches traditional and "APPEX" matches
  // appExtension.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (ScreensaverType t : allScreensaverTypes)
    if (fileExtension(t) == lower) return t;
  // An unknown extension such as "mov" also lands here.
  return ScreensaverType::traditional;
}

void to_json(nlohmann::json& j, ScreensaverType type) { j = std::string(rawValue(type)); }

void from_json(const nlohmann::json& j, ScreensaverType& type) {
  auto t = screensaverTypeFromRawValue(j.get<std::string>());
  // The message carries the rejected text. get<std::string> itself throws first when the value is
  // not a string.
  if (!t) throw std::invalid_argument("Cannot initialize ScreensaverType from invalid String value " + j.get<std::string>());
  type = *t;
}

} // namespace noctivar::kit
