// The extension's principal object. Making it prepares the process, in this order: the
// uncaught-exception logger, the wallpaper framework (opened by path, lazily, never closed), the
// patch of the framework's snapshot encoder, and the start of the host controller.
#pragma once

#include "extension/service/ExtensionConfig.h"
#include "platform/objc/ClassRegistry.h"

#include <functional>
#include <string>

namespace noctivar::extension {

struct StartupEnvironment {
  static constexpr const char* frameworkPathVariable = "NOCTIVAR_WALLPAPER_FRAMEWORK";

  std::string frameworkPath;
  platform::objc::ClassRegistry* registry = nullptr; // null: the process's registry
  std::function<void()> startHost;

  // The framework from NOCTIVAR_WALLPAPER_FRAMEWORK, else the one built beside this program
  // (../framework/WallpaperExtensionKit.framework/WallpaperExtensionKit); the shared host controller.
  static StartupEnvironment system();
};

class NOCTIVARExtension {
public:
  explicit NOCTIVARExtension(StartupEnvironment environment = StartupEnvironment::system());
  ExtensionConfig configuration() const { return ExtensionConfig(); }

  // Makes the snapshot class encode with its coder presenting itself as "NSXPCCoder" for the
  // length of the call; false (after an error line) when the class, its encoder or the coder
  // class is missing.
  static bool patchSnapshotEncoder(platform::objc::ClassRegistry& registry);
};

} // namespace noctivar::extension
