// Turning the view models into an object of the wallpaper framework's own class.
#pragma once

#include "extension/schema/CodableShims.h"
#include "platform/objc/Object.h"

namespace noctivar::schema {

namespace objc = platform::objc;

// The framework's class that the picker's reply must be.
inline constexpr const char* frameworkViewModelsClassName = "WallpaperSettingsViewModelsXPC";

// Archives `value` in a ShimViewModelsXPC and reads the archive back with the framework's class in
// place of "ShimViewModelsXPC", so that the framework's class decodes the view models itself.
// Gives null after an error line on the "host" log when archiving fails (also when the view models
// could not be written into the archive), when the framework's class is not registered or the
// archive cannot be opened ("settings: WallpaperSettingsViewModelsXPC unavailable"), or when the
// framework's class gives no object; a recorded decoding error is logged and the object, if any,
// is still returned. Never throws; calls may run at the same time.
objc::Id remapToRealXPC(const SettingsViewModels& value);

} // namespace noctivar::schema
