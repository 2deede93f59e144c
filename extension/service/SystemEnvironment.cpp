/*
 * Builds the process's real environments from system singletons and the ExtensionParts that main
 * owns. systemHostEnvironment wires the host controller to the clock, notifications, screens, GPU
 * renderers, shared settings and a random source. systemStartupEnvironment picks the framework
 * path and defers host start and pipeline warm-up to a closure. systemServiceEnvironment is built
 * anew for each connection and refers to parts.host and parts.work by reference, so those parts
 * must outlive every environment and connection.
 */
#include "extension/service/SystemEnvironment.h"

#include "engine/MetalSupport.h"
#include "engine/SharedStore.h"
#include "extension/rendering/GpuFrameBackend.h"
#include "extension/rendering/PipelineWarmup.h"
#include "extension/rendering/WindowRenderer.h"
#include "extension/schema/PickerGroupBuilder.h"
#include "extension/schema/RemapToRealXPC.h"
#include "platform/bus/PeerBudget.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/screens/Screens.h"
#include "scenes/Catalogue.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace noctivar::extension {

namespace {
// Fills all 8 bytes of the result from getrandom, retrying after a short read, and also after a
// call that returns 0 or -1, until every byte is written.
uint64_t readSystemRandom() {
  uint64_t value = 0;
  auto* bytes = reinterpret_cast<char*>(&value);
  size_t got = 0;
  while (got < sizeof value) {
    ssize_t n = getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return value;
}

// The shared settings; none when missing, unreadable, or when the shared folder is refused (logged
// there).
std::optional<engine::AppSettings> readSharedSettings() {
  // Only filesystem_error becomes "no settings"; any other exception from reading or decoding
  // reaches the caller.
  try {
    return engine::SharedStore::read<engine::AppSettings>(engine::SharedStore::settingsFile());
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

} // namespace

HostEnvironment systemHostEnvironment(std::function<void()> beforeExit) {
  HostEnvironment env;
  env.clock = &platform::Clock::system();
  env.notifications = &platform::DbusNotificationCenter::shared();
  env.screens = &platform::Screens::system();
  env.catalogue = scenes::catalogue();
  env.probeEnergy = [] { return EnergyState::current(); };
  env.readSettings = [] {
    // The shared root is ensured before each read, so a missing folder is created rather than
    // reported as absent settings.
    engine::SharedStore::ensureRoot();
    return readSharedSettings();
  };
  env.makeRenderer = [](const std::string& displayKey, std::shared_ptr<Layer> layer, const Destination& destination,
                        double resolutionScale) -> std::shared_ptr<WindowRendering> {
    // Each renderer gets its own GpuFrameBackend made on MetalSupport's device, with the system
    // clock as its time source.
    return WindowRenderer::make(displayKey, std::move(layer), destination, resolutionScale,
                                GpuFrameBackend::make(engine::MetalSupport::device()), platform::Clock::system());
  };
  env.systemRandom = readSystemRandom;
  env.peerBudget = &platform::PeerBudget::shared();
  // _exit runs no atexit handlers and no static destructors, so beforeExit is the only teardown
  // before the process ends.
  env.exit = [beforeExit = std::move(beforeExit)](int status) {
    if (beforeExit) beforeExit();
    _exit(status);
  };
  return env;
}

StartupEnvironment systemStartupEnvironment(ExtensionParts& parts) {
  std::string frameworkPath;
  const char* configured = std::getenv(StartupEnvironment::frameworkPathVariable);
  // An empty value counts as unset.
  if (configured && *configured) {
    frameworkPath = configured;
  } else {
    std::error_code ec;
    // For an executable at /opt/n/bin/ext this gives
    // /opt/n/framework/WallpaperExtensionKit.framework/WallpaperExtensionKit. If the link cannot
    // be read, self is empty and the path stays relative to the working directory.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    frameworkPath = (self.parent_path().parent_path() / "framework" / "WallpaperExtensionKit.framework" /
                     "WallpaperExtensionKit").string();
  }
  return StartupEnvironment{
      .frameworkPath = std::move(frameworkPath),
      .registry = platform::objc::ClassRegistry::shared(),
      .startHost =
          [&parts] {
            // Assigning to a std::thread that is still joinable calls std::terminate, so this
            // closure may run only once while the warm-up is alive.
            parts.host.start();
            // Opening the GPU device and compiling a scene's shaders take a good part of a second
            // on a software renderer; do both now, off the main thread, so that the agent's first
            // window finds them done.
            parts.warmup = PipelineWarmup::begin(scenes::catalogue(), [] { return readSharedSettings(); });
          },
      .service = [&parts] { return systemServiceEnvironment(parts); },
  };
}

// The returned environment holds references into parts, and its closures capture nothing, so any
// number of copies can exist.
ServiceEnvironment systemServiceEnvironment(ExtensionParts& parts) {
  using platform::RemoteContextOptions;
  using platform::RemoteLayer;
  using platform::RemoteLayerContext;
  return ServiceEnvironment{
      .host = parts.host,
      .registry = platform::objc::ClassRegistry::shared(),
      .work = parts.work,
      .remoteContext = [](const RemoteContextOptions& options) { return RemoteLayerContext::remoteContextWithOptions(options); },
      .setLayer = [](RemoteLayerContext& context, std::shared_ptr<RemoteLayer> root) { context.setLayer(std::move(root)); },
      .buildSettingsViewModels = [] { return schema::buildSettingsViewModelsXPC(); },
      .remap = [](const schema::SettingsViewModels& value) { return schema::remapToRealXPC(value); },
  };
}

} // namespace noctivar::extension
