// What the extension offers the system's wallpaper picker: one group holding one choice, the
// extension itself with its picture and the configuration bytes that the installer also writes,
// the same for the desktop and the screen saver.
#pragma once

#include "extension/schema/CodableShims.h"
#include "extension/schema/PickerEnvironment.h"
#include "platform/objc/Object.h"

#include <optional>
#include <string>

namespace noctivar::schema {

namespace objc = platform::objc;

// The picker's reply as an object of the framework's class, or null (logged by remapToRealXPC).
// Without a picture in the bundle both surfaces are offered without groups, after
// "settings: no thumbnail". Never throws. Runs on the caller's thread: the XPC service calls it
// from the task it starts for each request.
objc::Id buildSettingsViewModelsXPC();
objc::Id buildSettingsViewModelsXPC(const PickerEnvironment& environment);

// The view models that the builder offers for a provider and a picture.
SettingsViewModels pickerSettingsViewModels(const std::string& providerIdentifier, const URL& picture);

// The picture to show: the bundle's "picker-thumbnail.png" copied atomically (on every call) to
// "noctivar-picker-thumbnail.png" in the first caches folder; the bundle's own file when there is
// no caches folder or the copy fails; nothing when the bundle has no picture.
std::optional<URL> stagedThumbnailURL(const PickerEnvironment& environment);

} // namespace noctivar::schema
