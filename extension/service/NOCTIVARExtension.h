// The extension's principal object. Making it prepares the process, in this order: the
// uncaught-exception logger, the wallpaper framework (opened by path, lazily, never closed), the
// patch of the framework's snapshot encoder, and the start of the host controller.
#pragma once

#include "extension/service/ExtensionConfig.h"
#include "platform/objc/ClassRegistry.h"

#include <functional>
#include <string>

namespace noctivar::extension {

// What the extension object needs of the process. Every member is required: the composition root
// (SystemEnvironment.h) gives the real parts, tests give their own.
struct StartupEnvironment {
  static constexpr const char* frameworkPathVariable = "NOCTIVAR_WALLPAPER_FRAMEWORK";

  std::string frameworkPath;
  platform::objc::ClassRegistry& registry;
  // Starts the host controller, last of the preparations.
  std::function<void()> startHost;
  // The service environment of each connection, for configuration().
  std::function<ServiceEnvironment()> service;
};

class NOCTIVARExtension {
public:
  explicit NOCTIVARExtension(StartupEnvironment environment);
  // Throws std::invalid_argument when the start-up environment gave no service environment.
  ExtensionConfig configuration() const { return ExtensionConfig(service_); }

  // Makes the snapshot class encode with its coder presenting itself as "NSXPCCoder" for the
  // length of the call; false (after an error line) when the class, its encoder or the coder
  // class is missing.
  static bool patchSnapshotEncoder(platform::objc::ClassRegistry& registry);

private:
  std::function<ServiceEnvironment()> service_;
};

} // namespace noctivar::extension
