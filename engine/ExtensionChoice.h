// The extension's one wallpaper choice, as both ends know it: the installer writes it into the
// system's wallpaper store and the extension's picker offers it. Both must stay byte-identical.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace noctivar::engine {

struct ExtensionChoice {
  // The extension's bundle identifier: the provider of the choice.
  static constexpr std::string_view bundleIdentifier = "com.noctivar.app.extension";
  // The choice configuration: exactly these 8 ASCII bytes, no terminator, no length prefix.
  static constexpr std::string_view configurationText = "noctivar";
  static std::vector<std::uint8_t> configuration() {
    return std::vector<std::uint8_t>(configurationText.begin(), configurationText.end());
  }
};

static_assert(ExtensionChoice::configurationText.size() == 8);

} // namespace noctivar::engine
