// The real environment of the host controller, and the process-wide controller on it.
#include "engine/MetalSupport.h"
#include "engine/SharedStore.h"
#include "extension/host/HostController.h"
#include "extension/rendering/GpuFrameBackend.h"
#include "extension/rendering/WindowRenderer.h"
#include "platform/clock/Clock.h"
#include "platform/notify/DbusNotificationCenter.h"
#include "platform/screens/Screens.h"
#include "scenes/Catalogue.h"

#include <memory>
#include <sys/random.h>
#include <unistd.h>

namespace noctivar::extension {

namespace {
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
} // namespace

HostEnvironment HostEnvironment::system() {
  HostEnvironment env;
  env.clock = &platform::Clock::system();
  env.notifications = &platform::DbusNotificationCenter::shared();
  env.screens = &platform::Screens::system();
  env.catalogue = scenes::catalogue();
  env.probeEnergy = [] { return EnergyState::current(); };
  env.readSettings = [] {
    engine::SharedStore::ensureRoot();
    return engine::SharedStore::read<engine::AppSettings>(engine::SharedStore::settingsFile());
  };
  env.makeRenderer = [](const std::string& displayKey, std::shared_ptr<Layer> layer, const Destination& destination,
                        double resolutionScale) -> std::shared_ptr<WindowRendering> {
    return WindowRenderer::make(displayKey, std::move(layer), destination, resolutionScale,
                                GpuFrameBackend::make(engine::MetalSupport::device()), platform::Clock::system());
  };
  env.systemRandom = readSystemRandom;
  env.exit = [](int status) { _exit(status); };
  return env;
}

HostController& HostController::shared() {
  // Never destroyed: the process ends through _exit or the system, and tearing renderers down
  // after the GPU device's static lifetime ended would only risk a crash on the way out.
  static HostController* const controller = std::make_unique<HostController>(HostEnvironment::system()).release();
  return *controller;
}

} // namespace noctivar::extension
