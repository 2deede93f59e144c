// The composition root of noctivar-extension: the process's real parts, put together by main and
// nowhere else. main owns the host controller and the service's work queue; the environments
// below refer to them. No other code of the extension reaches for a process-wide instance of its
// own.
#pragma once

#include "extension/host/HostController.h"
#include "extension/service/NOCTIVARExtension.h"
#include "extension/service/ServiceEnvironment.h"

namespace noctivar::platform {
class DispatchQueue;
}

namespace noctivar::extension {

// The host controller's real outside: the scene catalogue, GPU renderers, the session bus, X11
// screens, the shared settings file, the system's random source, _exit.
HostEnvironment systemHostEnvironment();

// The framework from NOCTIVAR_WALLPAPER_FRAMEWORK, else the one built beside this program
// (../framework/WallpaperExtensionKit.framework/WallpaperExtensionKit); the process's class
// registry; starting `host`, then opening the GPU device on `work` so that the first window finds
// it open; the connections' environment of systemServiceEnvironment.
StartupEnvironment systemStartupEnvironment(HostController& host, platform::DispatchQueue& work);

// Each connection's real parts: `host`, the process's class registry, `work` for the picker's view
// models, the remote layer contexts of the render server, the picker-settings builder.
ServiceEnvironment systemServiceEnvironment(HostController& host, platform::DispatchQueue& work);

} // namespace noctivar::extension
