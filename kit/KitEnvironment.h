// Where the kit finds the system it edits: the user's home, the system root, the running system's
// version, the tools it starts, the clock and the sleeper for its waits. One process-wide
// environment, read from the process's environment on first use and replaceable (tests point it at
// temporary folders, fake tools and a sleeper that does not wait).
//
// Process environment: NOCTIVAR_KIT_HOME (else HOME), NOCTIVAR_KIT_ROOT (else "/"),
// NOCTIVAR_KIT_SYSTEM_VERSION ("major.minor.patch", else 15.0.0), NOCTIVAR_KIT_HOST_ID (else
// /etc/machine-id). The tools are usr/bin/pluginkit and usr/bin/killall under the system root.
// The screens and the window server are file-backed stand-ins (kit/SystemScreens.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kit/ScreenProvider.h"
#include "kit/WindowServer.h"
#include "platform/preferences/Preferences.h"

namespace noctivar::kit {

struct SystemVersion {
  int major = 15;
  int minor = 0;
  int patch = 0;

  // "14", "14.2" or "14.2.1"; nothing for anything else.
  static std::optional<SystemVersion> parse(std::string_view text);
  // Compares major, minor and patch in that order.
  bool atLeast(int major, int minor, int patch) const;

  friend bool operator==(const SystemVersion&, const SystemVersion&) = default;
};

struct KitEnvironment {
  std::filesystem::path home;
  std::filesystem::path systemRoot = "/";
  SystemVersion systemVersion;
  std::string pluginkitPath;
  std::string killallPath;
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Called on a writer's thread when another writer's update holds the store, before it waits
  // (tests order two writers with it).
  std::function<void()> whileWaitingForStore;
  // Called on a writer's thread right after it has read the store it will rewrite (tests pause a
  // writer there to check that its lock already covers the read).
  std::function<void()> afterStoreRead;
  // The current host's id in per-host preference file names.
  std::string hostID;
  std::shared_ptr<ScreenProvider> screens;
  std::shared_ptr<WindowServer> windowServer;

  // Built from the process's environment variables (see above); a real clock and sleeper.
  static KitEnvironment fromProcess();
  // The environment in force; every kit operation reads it anew.
  static std::shared_ptr<const KitEnvironment> current();
  static void setCurrent(KitEnvironment environment);

  // The file-backed screens and window server under `home` (see kit/SystemScreens.h);
  // `usePlatformScreens` lets the screens fall back to platform/screens.
  void useSystemScreens(bool usePlatformScreens);
  // The preference store of the current user, per host under `hostID`.
  platform::Preferences preferences() const { return platform::Preferences(home, hostID); }

  // The system-wide absolute path ("/Library/...") under the system root.
  std::filesystem::path systemPath(std::string_view absolute) const;
  // "~" and "~/..." relative to the home folder; other paths unchanged.
  std::string expandTilde(std::string_view path) const;
  // The kit's one version test: macOS 14.0.0 or later.
  bool isSonomaOrLater() const { return systemVersion.atLeast(14, 0, 0); }
};

// Puts an environment in force for its lifetime and restores the previous one (for tests).
class ScopedKitEnvironment {
public:
  explicit ScopedKitEnvironment(KitEnvironment environment);
  ~ScopedKitEnvironment();
  ScopedKitEnvironment(const ScopedKitEnvironment&) = delete;
  ScopedKitEnvironment& operator=(const ScopedKitEnvironment&) = delete;

private:
  std::shared_ptr<const KitEnvironment> previous_;
};

} // namespace noctivar::kit
