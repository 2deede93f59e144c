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
#include "platform/bus/PeerBudget.h"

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
  // What peers other than the host take between them: the windows they hold count in it.
  platform::PeerBudget* peerBudget = nullptr;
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

  // What a window holds in the peers' budget while only peers other than the host hold it: its
  // frame surfaces (a ring of three at its size in pixels) and its descriptors (the three
  // surfaces, the render queue's three, the layer context's socket: 7 to 8 measured).
  static constexpr std::size_t windowDescriptors = 8;
  static std::uint64_t surfaceBytes(const Destination& destination, bool preview);

  // Hosts the window, stops the renderers it supersedes, starts its renderer; none, or the refusal
  // (nothing changed). A window takes over the display or id of a hosted one whenever it is taken.
  // Its first holder (`holders`, when set) is the connection that acquires it.
  //
  // A window that would need a renderer beyond maxLiveRenderers first ends one that gives way
  // (error 6 when none does), the one asked for longest ago of the first kind there is:
  //  1. no open connection holds it, and it is not the host's (the host's give way to the host only);
  //  2. for the host's acquire: only peers other than the host hold it.
  // So the host always finds room, and the host's windows never give way to another peer.
  // A window that peers other than the host hold draws on the peers' budget; when that has no room,
  // their windows of the first kind give way, else it is refused (error 6).
  std::optional<HostRefusal> attach(std::shared_ptr<HostedWindow> window);
  // Stores the new context and (when given and changed) destination, resizes layers and renderer,
  // reapplies the frame rate. Unknown ids are ignored. A new destination past the surface limit is
  // refused (surfaceRefusal), as is one the peers' budget has no room for (a window peers hold);
  // the window then stays as it was, context included.
  // `peer` (when given) names the window: see touch.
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
  // Whether `peer` holds a hosted window that has its place, acquired or taken up.
  bool holdsAWindow(const WindowPeer& peer);
  // Hosted windows that draw on none of the peers' budget (no charge): the host's half of the
  // descriptor table holds them.
  std::size_t hostWindowCount();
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
  // With the lock held: the window was asked for through `peer` (when given). A host's
  // connection always holds it from then on (it becomes the host's); another holds it once no
  // holder is open, or beside the holders that took it up themselves, and never takes up the
  // host's. So an agent that connects again and names its windows holds them again, and a peer
  // that asks for a window held by the connection that acquired it takes nothing away.
  void touch(HostedWindow& window, std::shared_ptr<const WindowPeer> peer);
  // With the lock held: how `window` gives way at the cap to a window `acquirer` acquires: 0 not,
  // else the kind of attach's list (a lower one first).
  static int givesWay(const HostedWindow& window, const WindowPeer* acquirer);
  // With the lock held: the window's share of the peers' budget for `destination` and `context`, in
  // place of its present one; null when the budget has no room (or the window draws on none).
  std::unique_ptr<platform::PeerBudget::Hold> chargeFor(const HostedWindow& window, const Destination& destination,
                                                         const RequestContext& context,
                                                         std::span<const platform::PeerBudget::Hold* const> givenBack);
  // Ends a window that gave way, outside the lock: renderer stopped, contents cleared.
  void endWindow(const std::shared_ptr<HostedWindow>& window, const std::string& why);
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
