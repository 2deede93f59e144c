// What the extension and the stand-in agent know of the wallpaper framework without linking it:
// the names of its classes, the selector through which its objects show their reflection, and the
// coded keys of its requests. The framework itself is loaded at run time (dlopen) and registers
// its classes in the process's class registry.
#pragma once

#include "platform/reflect/Reflectable.h"

#include <array>
#include <memory>

namespace noctivar::extension::framework {

// Method "reflectable" of every framework class that the host reads through reflection.
inline constexpr const char* kReflectableSelector = "reflectable";
using ReflectableMethod = std::shared_ptr<const platform::Reflectable>();

// The classes that the framework registers, in the order the XPC service looks them up.
inline constexpr std::array<const char*, 15> kClassNames = {
    "WallpaperIDXPC",
    "WallpaperCreationRequestXPC",
    "WallpaperUpdateRequestXPC",
    "WallpaperRemoteContextXPC",
    "WallpaperSnapshotXPC",
    "WallpaperContentTypeSetXPC",
    "WallpaperChoiceIDXPC",
    "WallpaperChoiceIDsXPC",
    "WallpaperExtensionChoiceRequestXPC",
    "WallpaperChoiceRequestAdditionResultXPC",
    "WallpaperDebugRequestXPC",
    "WallpaperDebugResponseXPC",
    "WallpaperMigrationVersionXPC",
    "WallpaperSettingsViewModelsXPC",
    "AuditTokenXPC",
};

// Coded keys.
namespace keys {
inline constexpr const char* identifier = "identifier";          // WallpaperIDXPC: the window's UUID
inline constexpr const char* isPreview = "isPreview";            // requests
inline constexpr const char* width = "width";                    // requests: destination size in points
inline constexpr const char* height = "height";
inline constexpr const char* scaleFactor = "scaleFactor";
inline constexpr const char* directDisplayID = "directDisplayID";
inline constexpr const char* presentationMode = "presentationMode";
inline constexpr const char* activityState = "activityState";
inline constexpr const char* systemAppearance = "systemAppearance";
inline constexpr const char* contextId = "contextId";            // WallpaperRemoteContextXPC
inline constexpr const char* surface = "surface";                // WallpaperSnapshotXPC: descriptor
inline constexpr const char* surfaceID = "surfaceID";
inline constexpr const char* bytesPerRow = "bytesPerRow";
inline constexpr const char* bytesPerElement = "bytesPerElement";
inline constexpr const char* pixelFormat = "pixelFormat";
inline constexpr const char* viewModels = "WallpaperSettingsViewModels"; // WallpaperSettingsViewModelsXPC
inline constexpr const char* payload = "payload";                // the decode-only classes
} // namespace keys

} // namespace noctivar::extension::framework
