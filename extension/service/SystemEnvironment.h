// The composition root of noctivar-extension: the process's real parts, put together by main and
// nowhere else. main owns them (ExtensionParts); the environments below refer to them. No other
// code of the extension reaches for a process-wide instance of its own.
#pragma once

#include "extension/host/HostController.h"
#include "extension/service/NOCTIVARExtension.h"
#include "extension/service/ServiceEnvironment.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <thread>

namespace noctivar::extension {

// The host controller's real outside: the scene catalogue, GPU renderers, the session bus, X11
// screens, the shared settings file, the system's random source, _exit (after `beforeExit`).
HostEnvironment systemHostEnvironment(std::function<void()> beforeExit = {});

// What the process owns besides its connections. The extension ends through _exit (a signal, or
// the host's idle exit), so in the real program these are never torn down; torn down, the threads
// are joined before the host goes.
struct ExtensionParts {
  // The idle exit joins the warm-up first: a thread still running at exit is a leak to the sanitizers.
  HostController host{systemHostEnvironment([this] { joinWarmup(); })};
  // The service's slow work (the picker's view models).
  platform::DispatchQueue work{"com.noctivar.extension.work", platform::QualityOfService::userInitiated};
  // The start-up's pipeline warm-up (PipelineWarmup); it ends by itself.
  std::thread warmup;

  ExtensionParts() = default;
  ~ExtensionParts() { joinWarmup(); }
  void joinWarmup() {
    if (warmup.joinable() && warmup.get_id() != std::this_thread::get_id()) warmup.join();
  }
  ExtensionParts(const ExtensionParts&) = delete;
  ExtensionParts& operator=(const ExtensionParts&) = delete;
};

// The framework from NOCTIVAR_WALLPAPER_FRAMEWORK, else the one built beside this program
// (../framework/WallpaperExtensionKit.framework/WallpaperExtensionKit); the process's class
// registry; starting the host, then warming the first scene's pipelines up on parts.warmup; the
// connections' environment of systemServiceEnvironment.
StartupEnvironment systemStartupEnvironment(ExtensionParts& parts);

// Each connection's real parts: the host, the process's class registry, the work queue for the
// picker's view models, the remote layer contexts of the render server, the picker-settings builder.
ServiceEnvironment systemServiceEnvironment(ExtensionParts& parts);

} // namespace noctivar::extension
