#include "kit/ScreensaverManager.h"

#include <cctype>

#include "kit/StoreLayout.h"

namespace noctivar::kit {
using platform::Bytes;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

bool ScreensaverManager::isAllSpacesMode(const PlistDictionary& store) {
  const auto* spaces = store.get<PlistDictionary>("Spaces");
  return !spaces || spaces->empty();
}

std::optional<PlistDictionary> ScreensaverManager::extractDesktopConfiguration(const PlistDictionary& section) {
  if (const auto* desktop = section.get<PlistDictionary>("Desktop")) return *desktop;
  if (const auto* linked = section.get<PlistDictionary>("Linked")) return *linked;
  return std::nullopt;
}

PlistDictionary ScreensaverManager::createIdleConfiguration(const Bytes& configuration) {
  PlistDictionary choice{{"Configuration", configuration},
                         {"Files", PlistArray{}},
                         {"Provider", "com.apple.wallpaper.choice.screen-saver"}};
  PlistDictionary content{{"Choices", PlistArray{PlistValue(choice)}}};
  auto lastSet = layout::now();
  auto lastUse = layout::now();
  return PlistDictionary{{"Content", content}, {"LastSet", lastSet}, {"LastUse", lastUse}};
}

bool ScreensaverManager::isValidDisplayKey(std::string_view key) {
  // ^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$, case-insensitive
  static constexpr int groups[] = {8, 4, 4, 4, 12};
  size_t i = 0;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (i >= key.size() || key[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < groups[g]; ++k, ++i)
      if (i >= key.size() || !std::isxdigit(static_cast<unsigned char>(key[i]))) return false;
  }
  return i == key.size();
}

} // namespace noctivar::kit
