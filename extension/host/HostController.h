// The extension's coordinator: hosted windows, their renderers, the settings file, the two
// notifications, the one-second frame-rate policy and the idle exit.
//
// One lock guards the windows, the settings, the energy state and the generator; it is never held
// while a renderer is made, started or stopped, nor while files, power or screens are read.
// Calls come from the XPC queues (attach, update, remove, renderer, exitIfIdle) and from the
// policy queue (notifications and the timer).
#pragma once

#include "engine/AppSettings.h"
#include "engine/Scene.h"
#include "engine/SceneRandom.h"
#include "extension/host/EnergyState.h"
#include "extension/host/HostedWindow.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace noctivar::platform {
class Clock;
class DispatchQueue;
class NotificationCenter;
class Screens;
class TimerSource;
} // namespace noctivar::platform

namespace noctivar::extension {

class WindowRendering;

// Makes a window's renderer; null when it cannot (no GPU device).
using RendererFactory = std::function<std::shared_ptr<WindowRendering>(
    const std::string& displayKey, std::shared_ptr<Layer> layer, const Destination& destination,
    double resolutionScale)>;

// Everything the controller uses of the outside. The extension's composition root
// (extension/service) gives the real ones; tests give their own.
struct HostEnvironment {
  platform::Clock* clock = nullptr;
  platform::NotificationCenter* notifications = nullptr;
  platform::Screens* screens = nullptr;
  std::span<const engine::SceneType> catalogue;
  std::function<EnergyState()> probeEnergy;
  // Makes sure the shared folder exists and reads "settings.json" in it; none when missing or unreadable.
  std::function<std::optional<engine::AppSettings>()> readSettings;
  RendererFactory makeRenderer;
  std::function<uint64_t()> systemRandom; // 8 bytes of the system's random source
  std::function<void(int)> exit;          // ends the process at once with a status
};

// A request the controller turns down: the error code and text the reply carries.
struct HostRefusal {
  int64_t code;
  std::string description;
};

// The process has one, made by the extension's main on the real environment.
class HostController {
public:
  explicit HostController(HostEnvironment environment);
  // Stops the timer, the observations and every renderer. The extension never gets here: it ends
  // through _exit.
  ~HostController();
  HostController(const HostController&) = delete;
  HostController& operator=(const HostController&) = delete;

  static constexpr const char* settingsChangedNotification = "com.noctivar.settings-changed";
  static constexpr const char* nextSceneNotification = "com.noctivar.next-scene";

  // Once: settings, energy, the two notifications, the one-second policy timer.
  void start();
  // Renderers that may run at once: a large desk of six displays, the picker's preview and one
  // spare. Each costs tens of MB and a share of a core.
  static constexpr std::size_t maxLiveRenderers = 8;

  // The pixels of an 8K display (7680 x 4320), the largest that real desks use: one surface beyond
  // that costs gigabytes.
  static constexpr double maxSurfacePixels = 7680.0 * 4320.0;
  // Error 5 for a destination whose surface would pass maxSurfacePixels (size times scale in both
  // directions; a size or scale that is not a number counts as too large).
  static std::optional<HostRefusal> surfaceRefusal(const Destination& destination);

  // Hosts the window, stops the renderers it supersedes, starts its renderer. A window that would
  // need a renderer beyond maxLiveRenderers first ends the window whose holder has closed and that
  // was asked for longest ago; with none such it is refused (false, nothing changed). A window that
  // takes over the display or id of a hosted one is always taken.
  bool attach(std::shared_ptr<HostedWindow> window);
  // Stores the new context and (when given and changed) destination, resizes layers and renderer,
  // reapplies the frame rate. Unknown ids are ignored. A new destination past the surface limit is
  // refused (surfaceRefusal) and the window stays as it was, context included.
  // `peer` (when given) takes the window up when its holder has closed: an agent that connects
  // again and names its windows holds them again.
  std::optional<HostRefusal> update(const std::string& wallpaperID, const RequestContext& context,
                                    const std::optional<Destination>& destination,
                                    std::shared_ptr<const WindowPeer> peer = nullptr);
  // Drops the window and stops its renderer; the removed window, or null.
  std::shared_ptr<HostedWindow> remove(const std::string& wallpaperID);
  // The window's current renderer, or null. `peer` as for update.
  std::shared_ptr<WindowRendering> renderer(const std::string& wallpaperID, std::shared_ptr<const WindowPeer> peer = nullptr);
  // Ends the process with status 0 when no window is hosted.
  void exitIfIdle();

  platform::DispatchQueue& policyQueue();
  int64_t hostedWindowCount();
  uint64_t sessionSeed() const { return sessionSeed_; }

private:
  // A burst of one notification does its work once, with the state of its last: the first of the
  // burst queues the work behind the rest already queued, which find it pending. Policy queue only.
  void coalesce(bool& pending, std::function<void()> work);
  void settingsChanged();
  void restartAllScenes(const std::string& reason);
  void policyTick();
  void startRenderer(const std::shared_ptr<HostedWindow>& window);
  int64_t fps(const HostedWindow& window) const; // with the lock held
  // With the lock held: the window was asked for through `peer` (when given), which takes it up
  // when its holder has closed.
  void touch(HostedWindow& window, std::shared_ptr<const WindowPeer> peer);
  // With the lock held: takes out of `windows_` the window that gives way at the cap (its holder
  // has closed; asked for longest ago) among those `counts`; null when there is none.
  std::shared_ptr<HostedWindow> takeAbandoned(const std::function<bool(const HostedWindow&)>& counts);
  // Stops `renderer` (outside the lock); null does nothing.
  static void stopRenderer(const std::shared_ptr<WindowRendering>& renderer);

  HostEnvironment env_;
  std::mutex lock_;
  std::map<std::string, std::shared_ptr<HostedWindow>> windows_;
  engine::AppSettings settings_;
  EnergyState energy_;
  const uint64_t sessionSeed_;
  engine::SceneRandom random_;
  std::unique_ptr<platform::DispatchQueue> policyQueue_;
  std::unique_ptr<platform::TimerSource> policyTimer_;
  std::vector<int> notifyTokens_;
  uint64_t touches_ = 0;
  int64_t policyTicks_ = 0; // on the policy queue only
  bool settingsPending_ = false, nextScenePending_ = false; // on the policy queue only
  bool started_ = false;
};

} // namespace noctivar::extension
