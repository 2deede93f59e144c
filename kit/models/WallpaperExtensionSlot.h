// Which slot or slots of the wallpaper store an extension choice is written to.
#pragma once

namespace noctivar::kit {

enum class WallpaperExtensionSlot { desktop, screensaver, both };

} // namespace noctivar::kit
