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
#include <deque>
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

  // What an ordinary peer's window holds in the peers' budget: its frame surfaces (a ring of three
  // at its size in pixels) and its descriptors (the three surfaces, the render queue's three, the
  // layer context's socket: 7 to 8 measured). The host's windows count the same in the host's half.
  static constexpr std::size_t windowDescriptors = 8;
  static std::uint64_t surfaceBytes(const Destination& destination, double resolutionScale);
  // Superseded windows are ended at once; their ids are kept until invalidated, at most this many a
  // side, so that they still count as hosted (the idle exit) and a later invalidate finds them.
  static constexpr std::size_t maxEndedKept = 64;

  // The windows live on two sides. The host's side holds the windows of every connection served as
  // the host's (WindowPeer::isHost: the host, or every peer while no host is known), and of none
  // (`holders` empty); each ordinary peer has a side of its own, which ends when it closes. A
  // request reaches only the windows of its own side: an ordinary peer's message about any other
  // window is answered as one about an unknown id.
  //
  // Hosts the window on its acquirer's side (`holders.front()`, none: the host's), ends the windows
  // it supersedes there (the same display key; for an ordinary peer, windows of its own program) or
  // replaces (the same id), starts its renderer; none, or the refusal (nothing changed).
  //
  // All sides share maxLiveRenderers. The host's acquire that needs a renderer beyond it ends an
  // ordinary peer's window first (asked for longest ago), then one of the host's that no open
  // connection holds; an ordinary peer's is refused (error 6). An ordinary peer's window must also
  // fit in the peers' budget (error 6).
  std::optional<HostRefusal> attach(std::shared_ptr<HostedWindow> window);
  // How many live windows of `peer`'s side an acquire for `window`'s place would end (superseded or
  // replaced): their descriptors are given back before the new window's renderer opens its own.
  std::size_t windowsTakenOver(const HostedWindow& window, const WindowPeer* peer);
  // Stores the new context and (when given and changed) destination, resizes layers and renderer,
  // reapplies the frame rate. Ids `peer`'s side does not hold are ignored. A new destination past the
  // surface limit is refused (surfaceRefusal), as is an ordinary peer's one the peers' budget has no
  // room for; the window then stays as it was, context included.
  std::optional<HostRefusal> update(const std::string& wallpaperID, const RequestContext& context,
                                    const std::optional<Destination>& destination,
                                    std::shared_ptr<const WindowPeer> peer = nullptr);
  // Ends the window `peer`'s side holds under the id (renderer stopped, contents cleared), or forgets
  // the id of one superseded; whether there was either.
  bool remove(const std::string& wallpaperID, const WindowPeer* peer = nullptr);
  // The window's current renderer, or null. `peer` as for update.
  std::shared_ptr<WindowRendering> renderer(const std::string& wallpaperID, std::shared_ptr<const WindowPeer> peer = nullptr);
  // The connection closed: an ordinary peer's windows end with it (no one else may act on them);
  // the host's stay hosted for the host's next connection.
  void peerLeft(const WindowPeer& peer);
  // A connection of the host's program was set up. The first time, the host is known from then on,
  // and the connections of other programs accepted before it are ordinary peers (WindowPeer::isHost
  // turns false): what they acquired on the host's side while no host was known moves to the side of
  // the first of its connections still open, charged to the peers' budget as their windows are,
  // most recently asked for first. A window the budget cannot hold, or whose connections have all
  // closed, is ended, each with a line; the ids of windows they superseded are forgotten.
  void hostConnected();
  // Ends the host's window that no open connection holds, asked for longest ago, so that the host's
  // next connection or acquire finds the descriptors it needs; whether there was one.
  bool reclaimForHost();
  // Ends the process with status 0 when no window is hosted.
  void exitIfIdle();

  platform::DispatchQueue& policyQueue();
  // Every hosted window, the superseded ones kept until their invalidate included.
  int64_t hostedWindowCount();
  // Whether `peer` holds a live window: one it acquired, or (the host's side) named.
  bool holdsAWindow(const WindowPeer& peer);
  // The host's side's live windows: the host's half of the descriptor table holds them.
  std::size_t hostWindowCount();
  uint64_t sessionSeed() const { return sessionSeed_; }

private:
  // One side's windows: the live ones by id, and the ids of those superseded, oldest first.
  struct Side {
    std::map<std::string, std::shared_ptr<HostedWindow>> live;
    std::deque<std::string> ended;
  };
  // A burst of one notification does its work once, with the state of its last: the first of the
  // burst queues the work behind the rest already queued, which find it pending. Policy queue only.
  void coalesce(bool& pending, std::function<void()> work);
  void settingsChanged();
  void restartAllScenes(const std::string& reason);
  void policyTick();
  void startRenderer(const std::shared_ptr<HostedWindow>& window);
  int64_t fps(const HostedWindow& window) const; // with the lock held
  // With the lock held: the side whose windows `peer` acts on (the host's for none); null for an
  // ordinary peer without one.
  Side* sideOf(const WindowPeer* peer);
  // With the lock held: the sides an acquire of `peer` takes a display over on: the host's, or
  // every ordinary side of `peer`'s program.
  std::vector<Side*> sidesTakenOverBy(const WindowPeer* peer);
  // With the lock held: every live window, of every side.
  std::vector<std::shared_ptr<HostedWindow>> liveWindows() const;
  std::size_t liveCount() const;
  // Every hosted window: the live ones and the ids of those superseded.
  std::size_t hostedCount() const;
  // With the lock held: the live windows an acquire of `acquirer` for `window`'s place (display key
  // `key`) ends: those on its display it supersedes (`sameKey`) and the one of its own side it
  // replaces under the id (`sameID`).
  struct Taken {
    Side* side;
    std::shared_ptr<HostedWindow> window;
    bool sameKey, sameID;
  };
  std::vector<Taken> takenOver(const HostedWindow& window, const std::string& key, const WindowPeer* acquirer);
  // With the lock held: the window was asked for by `peer`, who acts on it: "last asked for" moves,
  // and a connection of the host's side holds it from then on.
  void touch(HostedWindow& window, const std::shared_ptr<const WindowPeer>& peer);
  // With the lock held: the window's share of the peers' budget at `destination` and `scale` in place
  // of its present one; null when the budget has no room.
  std::unique_ptr<platform::PeerBudget::Hold> chargeFor(const Destination& destination, double scale,
                                                         std::span<const platform::PeerBudget::Hold* const> givenBack);
  // With the lock held: takes the window out of its side (released, its charge given back) and
  // returns its renderer to stop outside the lock.
  static std::shared_ptr<WindowRendering> takeOut(Side& side, const std::string& wallpaperID);
  // Outside the lock: stops the renderer taken out of an ended window and clears its contents.
  static void finish(const std::shared_ptr<HostedWindow>& window, const std::shared_ptr<WindowRendering>& renderer);
  // Stops `renderer` (outside the lock); null does nothing.
  static void stopRenderer(const std::shared_ptr<WindowRendering>& renderer);

  HostEnvironment env_;
  std::mutex lock_;
  Side host_;
  // Each ordinary peer's side, by the connection, with the connection kept to compare programs.
  std::map<const WindowPeer*, std::pair<std::shared_ptr<const WindowPeer>, Side>> peers_;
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
  bool hostKnown_ = false; // under lock_: hostConnected has sorted the early peers' windows out
};

} // namespace noctivar::extension
