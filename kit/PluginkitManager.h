// Screen savers that are app extensions, listed, found, registered and unregistered through the
// system's extension registry tool. Every query runs the tool anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/PluginkitError.h"
#include "kit/models/PluginkitExtension.h"
#include "platform/url/Url.h"

namespace noctivar::kit {

class PluginkitManager {
public:
  static PluginkitManager& shared();

  // Launch failures come as platform::ProcessLaunchError; a failed listing as PluginkitError.
  std::vector<PluginkitExtension> discoverScreensaverExtensions() const;
  void registerExtension(const platform::Url& bundle) const;
  void unregisterExtension(const platform::Url& bundle) const;
  bool isExtensionRegistered(std::string_view bundleIdentifier) const;
  // By the bundle's file name without extension, exactly.
  std::optional<PluginkitExtension> findExtension(std::string_view name) const;
  std::optional<PluginkitExtension> findExtensionByBundleIdentifier(std::string_view bundleIdentifier) const;

  // One record per listing line that fits; other lines are skipped.
  static std::vector<PluginkitExtension> parsePluginkitOutput(std::string_view output);

private:
  // `strict`: any non-zero exit fails (register, unregister); otherwise only a non-zero exit whose
  // output mentions "error" does (the listing).
  std::string runPluginkit(const std::vector<std::string>& arguments, bool strict) const;
};

} // namespace noctivar::kit
