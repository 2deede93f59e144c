/*
 * Tracks the windows a host process renders, both its own and those of peer connections. They are
 * kept on a host side and on one side per peer, and each side holds live windows plus a short list
 * of ended ids. attach, update, remove, renderer and peerLeft change those sides under lock_,
 * while renderers are made, stopped or resized outside the lock, after each window has been taken
 * out or rechecked. start loads settings and energy, then drives policyTick and the notification
 * handlers on policyQueue_, which recompute frame rates or restart scenes. Peer windows are
 * charged against a shared budget, and a cap on live renderers lets the host's acquires end older
 * windows.
 */
#include "extension/host/HostController.h"

#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "platform/log/Quote.h"
#include "engine/SceneRegistry.h"
#include "extension/host/FrameRatePolicy.h"
#include "extension/host/IdleExitRule.h"
#include "extension/host/Occlusion.h"
#include "extension/rendering/Layer.h"
#include "extension/rendering/WindowRenderer.h"
#include "extension/rendering/WindowRendering.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/notify/NotificationCenter.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace noctivar::extension {

using platform::Log;

namespace {
// Previews render at half the resolution of their destination; every other window renders at full
// resolution.
double resolutionScaleFor(bool preview) { return preview ? 0.5 : 1.0; }

// Shared refusal for a peer whose surfaces the budget cannot hold: it logs the given line as
// peer-caused and returns code 6, the same code the renderer cap uses.
HostRefusal peersHoldAllTheyMay(const std::string& line) {
  platform::Log::host().peerCaused().error(line + ": the peers' windows hold all they may");
  return HostRefusal{6, "Too many windows: peers other than the host hold all they may"};
}

// True when at least one holder's connection has not gone; a window with no holders is never held
// open.
bool heldOpen(const HostedWindow& window) {
  return std::any_of(window.holders.begin(), window.holders.end(), [](const auto& p) { return !p->gone(); });
}

// A window of the host's side that gives way to the host: held once, by no connection open now.
bool closedOnHost(const HostedWindow& window) { return !window.holders.empty() && !heldOpen(window); }

// Drops every copy of the id from the ended list, so a later push_back leaves it there exactly
// once.
void forget(std::deque<std::string>& ended, const std::string& wallpaperID) { std::erase(ended, wallpaperID); }
} // namespace

// The session seed and the scene random source both start from the system random source; policy
// work runs on its own utility queue.
HostController::HostController(HostEnvironment environment)
    : env_(std::move(environment)), sessionSeed_(env_.systemRandom()), random_(env_.systemRandom()),
      policyQueue_(std::make_unique<platform::DispatchQueue>("com.noctivar.host.policy",
                                                             platform::QualityOfService::utility)) {}

// Teardown order: cancel the timer and notifications so no new policy work is queued, drain the
// queue, then move the renderers out under the lock and stop them after it is released.
HostController::~HostController() {
  if (policyTimer_) policyTimer_->cancel();
  for (int token : notifyTokens_) env_.notifications->cancel(token);
  // Let the policy work already queued finish before the renderers go (twice: a notification's
  // coalesced work is queued behind the notification).
  policyQueue_->sync([] {});
  policyQueue_->sync([] {});
  std::vector<std::shared_ptr<WindowRendering>> renderers;
  {
    std::lock_guard guard(lock_);
    for (const auto& window : liveWindows())
      if (window->renderer) renderers.push_back(std::move(window->renderer));
    // Clearing the sides drops the windows; their renderers were already moved out above.
    host_ = Side{};
    peers_.clear();
  }
  for (auto& renderer : renderers) stopRenderer(renderer);
  policyTimer_.reset();
}

platform::DispatchQueue& HostController::policyQueue() { return *policyQueue_; }

// Reads the sides without locking, and its callers in this file hold lock_. Host windows come
// first, then each peer's.
std::vector<std::shared_ptr<HostedWindow>> HostController::liveWindows() const {
  std::vector<std::shared_ptr<HostedWindow>> all;
  for (const auto& [id, window] : host_.live) all.push_back(window);
  for (const auto& [key, peer] : peers_)
    for (const auto& [id, window] : peer.second.live) all.push_back(window);
  return all;
}

std::size_t HostController::liveCount() const {
  std::size_t n = host_.live.size();
  for (const auto& [key, peer] : peers_) n += peer.second.live.size();
  return n;
}

// Counts live windows plus the ended ids still kept on every side, so a superseded window counts
// as hosted until its id is removed or pushed out.
std::size_t HostController::hostedCount() const {
  std::size_t n = liveCount() + host_.ended.size();
  for (const auto& [key, peer] : peers_) n += peer.second.ended.size();
  return n;
}

// Locked wrapper of hostedCount for callers that do not hold lock_.
int64_t HostController::hostedWindowCount() {
  std::lock_guard guard(lock_);
  return static_cast<int64_t>(hostedCount());
}

// A null or host peer maps to the host side; a peer with no entry in peers_ yields nullptr, which
// callers treat as holding nothing.
HostController::Side* HostController::sideOf(const WindowPeer* peer) {
  if (!peer || peer->isHost()) return &host_;
  auto it = peers_.find(peer);
  return it == peers_.end() ? nullptr : &it->second.second;
}

// The sides whose windows this acquirer may supersede: for the host, only its own; for a peer, its
// own entry and that of every peer with the same non-empty program.
std::vector<HostController::Side*> HostController::sidesTakenOverBy(const WindowPeer* peer) {
  if (!peer || peer->isHost()) return {&host_};
  std::vector<Side*> sides;
  for (auto& [key, entry] : peers_)
    if (key == peer || (!peer->program().empty() && entry.first->program() == peer->program())) sides.push_back(&entry.second);
  return sides;
}

// A peer holds a window when its side has a live one. A host connection is instead matched against
// the holders of each host-side window, since many connections share that side.
bool HostController::holdsAWindow(const WindowPeer& peer) {
  std::lock_guard guard(lock_);
  if (!peer.isHost()) {
    const Side* side = sideOf(&peer);
    return side && !side->live.empty();
  }
  return std::any_of(host_.live.begin(), host_.live.end(), [&](const auto& entry) {
    const auto& holders = entry.second->holders;
    return std::any_of(holders.begin(), holders.end(), [&](const auto& holder) { return holder.get() == &peer; });
  });
}

std::size_t HostController::hostWindowCount() {
  std::lock_guard guard(lock_);
  return host_.live.size();
}

void HostController::stopRenderer(const std::shared_ptr<WindowRendering>& renderer) {
  if (renderer) renderer->stop();
}

// Runs once: started_ is set under the lock before settings are read, so a second call returns
// even while the first is still loading.
void HostController::start() {
  {
    std::lock_guard guard(lock_);
    if (started_) return;
    started_ = true;
  }
  // Settings are read outside the lock; unreadable settings fall back to defaults.
  auto settings = env_.readSettings().value_or(engine::AppSettings{});
  auto energy = env_.probeEnergy();
  {
    std::lock_guard guard(lock_);
    settings_ = std::move(settings);
    energy_ = energy;
  }
  int token = 0;
  // A registration is kept for cancelling in the destructor only when observe returns 0. Both
  // handlers run on policyQueue_ and coalesce bursts into one run.
  if (env_.notifications->observe(settingsChangedNotification, *policyQueue_,
                                  [this] { coalesce(settingsPending_, [this] { settingsChanged(); }); }, token) == 0)
    notifyTokens_.push_back(token);
  if (env_.notifications->observe(nextSceneNotification, *policyQueue_,
                                  [this] { coalesce(nextScenePending_, [this] { restartAllScenes("next scene"); }); },
                                  token) == 0)
    notifyTokens_.push_back(token);

  // The handler is set before resume, so even the first firing calls policyTick on the policy
  // queue.
  policyTimer_ = env_.clock->makeTimer(*policyQueue_, false);
  policyTimer_->schedule(1.0, 1.0, 0.2);
  policyTimer_->setHandler([this] { policyTick(); });
  policyTimer_->resume();
}

// Runs on policyQueue_, which owns the pending flags. The first notification sets pending and
// queues the work, and any that arrive before it runs are dropped. pending is cleared before the
// work starts, so a notification arriving during it queues exactly one more run.
void HostController::coalesce(bool& pending, std::function<void()> work) {
  if (std::exchange(pending, true)) return;
  policyQueue_->async([&pending, work = std::move(work)] {
    pending = false;
    work();
  });
}

// Compares fresh settings with the old ones under the lock. A change that affects scenes restarts
// them all; any other change only recomputes frame rates.
void HostController::settingsChanged() {
  engine::AppSettings old;
  {
    std::lock_guard guard(lock_);
    old = settings_;
  }
  auto fresh = env_.readSettings().value_or(engine::AppSettings{});
  bool affects;
  {
    std::lock_guard guard(lock_);
    affects = fresh.affectsScenes(old);
    settings_ = std::move(fresh);
  }
  if (affects)
    restartAllScenes("settings changed");
  else
    policyTick();
}

// Lists windows that have a renderer under the lock, then restarts them one at a time, taking each
// renderer out under the lock and stopping and starting it outside.
void HostController::restartAllScenes(const std::string& reason) {
  std::vector<std::shared_ptr<HostedWindow>> listed;
  {
    std::lock_guard guard(lock_);
    for (const auto& window : liveWindows())
      if (window->renderer) listed.push_back(window);
  }
  platform::Log::host().info(reason + "; restarting " + std::to_string(listed.size()) + " scene(s)");
  for (const auto& window : listed) {
    std::shared_ptr<WindowRendering> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(window->renderer);
      window->renderer = nullptr;
    }
    // Another caller took it out meanwhile (a removal, a newer window): that caller stops it and
    // this window is left alone.
    if (!old) continue;
    stopRenderer(old);
    startRenderer(window);
  }
}

// Snapshots everything the renderer needs under the lock and builds it without the lock. It
// installs the renderer only if the window was not released meanwhile, and stops any renderer it
// displaces after the lock is dropped.
void HostController::startRenderer(const std::shared_ptr<HostedWindow>& window) {
  const engine::SceneType* sceneType;
  engine::SceneSettings sceneSettings;
  uint64_t seed;
  int64_t rate;
  double scale;
  Destination destination;
  std::string displayKey;
  {
    std::lock_guard guard(lock_);
    // A window already taken out gets no renderer.
    if (window->released) return;
    scale = resolutionScaleFor(window->context.isPreview);
    // An ordinary peer's window renders at the scale its charge allows: one that became a preview
    // and back has full-size surfaces only when the budget holds them.
    if (window->charge && window->charge->bytes() != surfaceBytes(window->destination, scale)) {
      const platform::PeerBudget::Hold* mine = window->charge.get();
      if (auto charge = chargeFor(window->destination, scale, std::span(&mine, 1)))
        window->charge = std::move(charge);
      else
        scale = window->resolutionScale;
    }
    window->resolutionScale = scale;
    sceneType = engine::SceneRegistry::resolve(env_.catalogue, settings_, random_);
    if (!sceneType) return; // a catalogue without "pipes": nothing to play
    sceneSettings = settings_.settings(sceneType->descriptor());
    // Mirrored displays share the session seed, so every window plays the same sequence; otherwise
    // each start draws a new seed.
    seed = settings_.displayMode == engine::DisplayMode::mirrored ? sessionSeed_ : random_.next();
    rate = fps(*window);
    destination = window->destination;
    displayKey = window->displayKey(*env_.screens);
  }
  auto renderer = env_.makeRenderer(displayKey, window->contentLayer, destination, scale);
  // A null renderer leaves the window attached but without one.
  if (!renderer) return;

  std::shared_ptr<WindowRendering> replaced;
  bool current;
  {
    std::lock_guard guard(lock_);
    // Ended (removed, replaced, superseded, given way) while the renderer was being made: the new
    // renderer must not light it up again.
    current = !window->released;
    if (current) {
      replaced = std::move(window->renderer);
      window->renderer = renderer;
    }
  }
  if (!current) {
    stopRenderer(renderer);
    return;
  }
  // The displaced renderer is stopped before the new one starts.
  stopRenderer(replaced);
  renderer->start(*sceneType, sceneSettings, seed, rate);
}

// Budget cost of a window: rows of 4 bytes per pixel rounded up to 16 bytes, times the height,
// times three. For example, 101 by 50 pixels gives (404 + 15) / 16 * 16 = 416 bytes per row, and
// 416 * 50 * 3 = 62,400 bytes.
std::uint64_t HostController::surfaceBytes(const Destination& destination, double resolutionScale) {
  constexpr int64_t anySide = int64_t{1} << 30;
  const auto width = WindowRenderer::pixelSide(destination.size.width, destination.scaleFactor, resolutionScale, anySide);
  const auto height = WindowRenderer::pixelSide(destination.size.height, destination.scaleFactor, resolutionScale, anySide);
  if (!width || !height) return UINT64_MAX; // refused as too large before it gets here
  const auto bytesPerRow = static_cast<std::uint64_t>((*width * 4 + 15) / 16 * 16);
  return bytesPerRow * static_cast<std::uint64_t>(*height) * 3;
}

// Asks the peer budget for windowDescriptors and the surface bytes, counting the holds in
// givenBack as returned; a null result means the budget cannot hold the window.
std::unique_ptr<platform::PeerBudget::Hold> HostController::chargeFor(
    const Destination& destination, double scale, std::span<const platform::PeerBudget::Hold* const> givenBack) {
  return env_.peerBudget->hold(windowDescriptors, surfaceBytes(destination, scale), givenBack);
}

// Removes the window from its side's live map and marks it released, so a pending startRenderer
// installs nothing. It also frees the charge and hands back the renderer for the caller to stop
// outside the lock. Returns null for an id not live on that side.
std::shared_ptr<WindowRendering> HostController::takeOut(Side& side, const std::string& wallpaperID) {
  auto it = side.live.find(wallpaperID);
  if (it == side.live.end()) return nullptr;
  auto window = it->second;
  side.live.erase(it);
  window->released = true;
  window->charge.reset();
  auto renderer = std::move(window->renderer);
  window->renderer = nullptr;
  return renderer;
}

// Stops the renderer, then clears and commits the content layer so the ended window shows nothing.
void HostController::finish(const std::shared_ptr<HostedWindow>& window, const std::shared_ptr<WindowRendering>& renderer) {
  stopRenderer(renderer);
  if (window->contentLayer) {
    window->contentLayer->setContents(nullptr);
    window->contentLayer->commit();
  }
}

// Windows this one ends: those on a taken-over side with its display key (superseded), and the one
// with its id on its own side (replaced). One window can be both.
std::vector<HostController::Taken> HostController::takenOver(const HostedWindow& window, const std::string& key,
                                                              const WindowPeer* acquirer) {
  std::vector<Taken> taken;
  const Side* own = sideOf(acquirer);
  for (Side* side : sidesTakenOverBy(acquirer))
    for (const auto& [id, other] : side->live) {
      const bool sameID = id == window.wallpaperID && side == own;
      const bool sameKey = other->displayKey(*env_.screens) == key;
      if (sameID || sameKey) taken.push_back({side, other, sameKey, sameID});
    }
  return taken;
}

// Counts them under the lock without ending any.
std::size_t HostController::windowsTakenOver(const HostedWindow& window, const WindowPeer* peer) {
  std::lock_guard guard(lock_);
  return takenOver(window, window.displayKey(*env_.screens), peer).size();
}

// Takeovers, cap evictions, the budget charge and the insertion are all decided under one lock.
// Logging, finishing the ended windows and starting the new renderer follow after it.
std::optional<HostRefusal> HostController::attach(std::shared_ptr<HostedWindow> window) {
  struct Ending {
    std::shared_ptr<HostedWindow> window;
    std::shared_ptr<WindowRendering> renderer;
    std::string why; // empty: replaced under its id, said by no line of its own
  };
  std::vector<Ending> ending;
  std::string key;
  size_t hosted;
  {
    std::lock_guard guard(lock_);
    // The first holder is the acquiring connection; a window with no holders is treated as the
    // host's.
    const std::shared_ptr<const WindowPeer> acquirer = window->holders.empty() ? nullptr : window->holders.front();
    // A peer that closed while its acquire was on its way leaves nothing behind.
    if (acquirer && !acquirer->isHost() && acquirer->gone()) return std::nullopt;
    window->hosts = !acquirer || acquirer->isHost();
    key = window->displayKey(*env_.screens);

    // What this window ends on its own side: the windows it supersedes and the one it replaces.
    const std::vector<Taken> taken = takenOver(*window, key, acquirer.get());
    // Charges of windows about to end count as returned when the new window's charge is checked.
    std::vector<const platform::PeerBudget::Hold*> givenBack;
    for (const auto& t : taken)
      if (t.window->charge) givenBack.push_back(t.window->charge.get());

    // The renderer cap: the host's acquire ends an ordinary peer's window, then one of its own that
    // no open connection holds; an ordinary peer's ends nothing.
    const std::size_t live = liveCount() - taken.size();
    // If maxLiveRenderers were 4 with 5 live windows, 1 of them taken over, live would be 4 and
    // needed 1; with 3 left live, needed would be 0.
    const std::size_t needed = live >= maxLiveRenderers ? live - maxLiveRenderers + 1 : 0;
    std::vector<std::pair<std::shared_ptr<HostedWindow>, Side*>> going;
    if (needed && window->hosts) {
      auto isTaken = [&](const HostedWindow* w) {
        return std::any_of(taken.begin(), taken.end(), [&](const Taken& t) { return t.window.get() == w; });
      };
      std::vector<std::pair<std::shared_ptr<HostedWindow>, Side*>> peers, closed;
      for (auto& [peerKey, entry] : peers_)
        for (const auto& [id, other] : entry.second.live)
          if (!isTaken(other.get())) peers.emplace_back(other, &entry.second);
      for (const auto& [id, other] : host_.live)
        if (!isTaken(other.get()) && closedOnHost(*other)) closed.emplace_back(other, &host_);
      // Least recently touched first, and peers' windows are used up before the host's closed
      // ones.
      auto byTouch = [](const auto& a, const auto& b) { return a.first->lastTouch < b.first->lastTouch; };
      std::sort(peers.begin(), peers.end(), byTouch);
      std::sort(closed.begin(), closed.end(), byTouch);
      for (auto* list : {&peers, &closed})
        for (const auto& candidate : *list)
          if (going.size() < needed) going.push_back(candidate);
    }
    // An ordinary peer's acquire always ends here when needed is nonzero, since its going list
    // stays empty.
    if (going.size() < needed) {
      platform::Log::host().peerCaused().error("refused a window: " + std::to_string(maxLiveRenderers) + " renderers are running");
      return HostRefusal{6, "Too many windows: " + std::to_string(maxLiveRenderers) + " are rendering"};
    }
    for (const auto& g : going)
      if (g.first->charge) givenBack.push_back(g.first->charge.get());

    const double scale = resolutionScaleFor(window->context.isPreview);
    std::unique_ptr<platform::PeerBudget::Hold> charge;
    // Windows acquired by the host carry no charge; a peer's is charged only when a budget exists.
    if (!window->hosts && env_.peerBudget) {
      charge = chargeFor(window->destination, scale, givenBack);
      if (!charge) return peersHoldAllTheyMay("refused a window of a peer other than the host");
    }

    // Cap evictions are taken out first, each logged with the renderer count as its reason.
    for (const auto& [w, side] : going)
      ending.push_back({w, takeOut(*side, w->wallpaperID),
                        std::to_string(maxLiveRenderers) + " renderers are running"});
    for (const auto& t : taken) {
      // A replaced window (same id on its own side, other display) gets no line of its own; a
      // superseded one is logged.
      ending.push_back({t.window, takeOut(*t.side, t.window->wallpaperID), t.sameKey ? "superseded" : ""});
      if (t.sameID) continue;
      // Only its id stays, until its invalidate: it counts as hosted, and holds nothing.
      forget(t.side->ended, t.window->wallpaperID);
      t.side->ended.push_back(t.window->wallpaperID);
      // The ended list keeps at most maxEndedKept ids, dropping the oldest.
      if (t.side->ended.size() > maxEndedKept) t.side->ended.pop_front();
    }
    // A peer's side is created on its first window, and the stored shared_ptr keeps the peer alive
    // with it.
    Side& mine = window->hosts ? host_ : [&]() -> Side& {
      auto& entry = peers_[acquirer.get()];
      entry.first = acquirer;
      return entry.second;
    }();
    // The id is live again, so it must not also count as ended.
    forget(mine.ended, window->wallpaperID);
    window->charge = std::move(charge);
    window->resolutionScale = scale;
    window->released = false;
    // touches_ only grows, so lastTouch orders windows by last use for eviction.
    window->lastTouch = ++touches_;
    mine.live[window->wallpaperID] = window;
    hosted = hostedCount();
  }
  for (const auto& e : ending) {
    if (e.why == "superseded")
      platform::Log::host().info("superseded window " + platform::quoted(e.window->shortID()) + " on " + platform::quoted(key));
    else if (!e.why.empty())
      platform::Log::host().error("ended window " + platform::quoted(e.window->shortID()) +
                                  (e.window->hosts ? " of a closed connection: " : " of a peer other than the host: ") + e.why);
    finish(e.window, e.renderer);
  }
  platform::Log::host().info("hosted windows: " + std::to_string(hosted));
  // Scene, seed and rate are picked in startRenderer, which rechecks released in case the window
  // ended meanwhile.
  startRenderer(window);
  return std::nullopt;
}

// Caller holds lock_. Always updates the timestamp; for a host window that has holders, a new
// connection joins the holders after those already gone are pruned. Null peers, peer-side windows
// and windows without holders get only the timestamp.
void HostController::touch(HostedWindow& window, const std::shared_ptr<const WindowPeer>& peer) {
  window.lastTouch = ++touches_;
  if (!peer || !window.hosts || window.holders.empty() ||
      std::find(window.holders.begin(), window.holders.end(), peer) != window.holders.end())
    return;
  std::erase_if(window.holders, [](const auto& p) { return p->gone(); });
  window.holders.push_back(peer);
}

// Device pixels are points times the scale factor on both axes. For example, 1920 by 1080 points
// at 2x is 3840 * 2160 = 8,294,400 pixels, refused with code 5 only above maxSurfacePixels.
std::optional<HostRefusal> HostController::surfaceRefusal(const Destination& destination) {
  const double pixels = destination.size.width * destination.scaleFactor * destination.size.height * destination.scaleFactor;
  if (pixels <= maxSurfacePixels) return std::nullopt;
  return HostRefusal{5, "Window is larger than 7680x4320 pixels"};
}

// An unknown side or id is not an error: the call returns nothing and changes nothing.
std::optional<HostRefusal> HostController::update(const std::string& wallpaperID, const RequestContext& context,
                                                  const std::optional<Destination>& destination,
                                                  std::shared_ptr<const WindowPeer> peer) {
  std::shared_ptr<HostedWindow> window;
  std::shared_ptr<WindowRendering> renderer;
  bool changed = false;
  Destination stored;
  int64_t rate;
  {
    std::lock_guard guard(lock_);
    Side* side = sideOf(peer.get());
    auto it = side ? side->live.find(wallpaperID) : host_.live.end();
    if (!side || it == side->live.end()) return std::nullopt;
    window = it->second;
    touch(*window, peer);
    // A missing destination keeps the current one, so only the context changes.
    const Destination next = destination.value_or(window->destination);
    if (!(next == window->destination)) {
      // A size, scale or display change sizes the surfaces anew: the same limit as an acquire.
      if (auto refusal = surfaceRefusal(next)) {
        platform::Log::host().peerCaused().error("update: refused a window of more than 7680x4320 pixels");
        return refusal;
      }
      changed = true;
    }
    // The surfaces are made anew only with a new destination (at the new context's scale); the charge
    // follows what they will be.
    const double scale = changed ? resolutionScaleFor(context.isPreview) : window->resolutionScale;
    // The window's own charge is given back during the recheck, so a resize that fits once the old
    // charge is freed succeeds. A refusal leaves destination and context unchanged.
    if (window->charge && window->charge->bytes() != surfaceBytes(next, scale)) {
      const platform::PeerBudget::Hold* mine = window->charge.get();
      auto charge = chargeFor(next, scale, std::span(&mine, 1));
      if (!charge) return peersHoldAllTheyMay("update: refused a window of a peer other than the host");
      window->charge = std::move(charge);
    }
    window->destination = next;
    window->context = context;
    stored = window->destination;
    renderer = window->renderer;
    // Without a renderer, the stored scale is left for startRenderer to set.
    if (changed && renderer) window->resolutionScale = scale;
    rate = fps(*window);
  }
  // Layer frames and the renderer resize are applied after the lock, from the destination stored
  // under it.
  if (changed && window->rootLayer && window->contentLayer) {
    window->rootLayer->setFrame(stored.size);
    window->contentLayer->setFrame(stored.size);
    window->rootLayer->commit();
  }
  if (changed && renderer) renderer->resize(stored, resolutionScaleFor(context.isPreview));
  // The rate is pushed on every update, since a context change alone can change it.
  if (renderer) renderer->setFPS(rate);
  return std::nullopt;
}

// Returns true for an id live on the peer's side or still kept among its ended ids; removing an
// ended id only lowers the hosted count.
bool HostController::remove(const std::string& wallpaperID, const WindowPeer* peer) {
  std::shared_ptr<HostedWindow> removed;
  std::shared_ptr<WindowRendering> renderer;
  bool found = false;
  size_t hosted;
  {
    // The window and its renderer leave together, so no start in between can re-attach one.
    std::lock_guard guard(lock_);
    if (Side* side = sideOf(peer)) {
      if (auto it = side->live.find(wallpaperID); it != side->live.end()) {
        removed = it->second;
        renderer = takeOut(*side, wallpaperID);
        found = true;
      } else if (auto e = std::find(side->ended.begin(), side->ended.end(), wallpaperID); e != side->ended.end()) {
        side->ended.erase(e);
        found = true;
      }
    }
    hosted = hostedCount();
  }
  if (removed) finish(removed, renderer);
  platform::Log::host().info("hosted windows: " + std::to_string(hosted) +
                   ", live scenes: " + std::to_string(engine::LiveInstances::shared().total()));
  return found;
}

std::shared_ptr<WindowRendering> HostController::renderer(const std::string& wallpaperID,
                                                          std::shared_ptr<const WindowPeer> peer) {
  std::lock_guard guard(lock_);
  Side* side = sideOf(peer.get());
  if (!side) return nullptr;
  auto it = side->live.find(wallpaperID);
  if (it == side->live.end()) return nullptr;
  touch(*it->second, peer);
  return it->second->renderer;
}

// Host connections are ignored here. A peer leaving ends all its windows and drops its side, ended
// ids included, before any renderer is stopped.
void HostController::peerLeft(const WindowPeer& peer) {
  if (peer.isHost()) return;
  std::vector<std::pair<std::shared_ptr<HostedWindow>, std::shared_ptr<WindowRendering>>> ended;
  {
    std::lock_guard guard(lock_);
    auto it = peers_.find(&peer);
    if (it == peers_.end()) return;
    Side& side = it->second.second;
    // takeOut erases from live, so the loop ends once the side is empty.
    while (!side.live.empty()) {
      auto window = side.live.begin()->second;
      ended.emplace_back(window, takeOut(side, window->wallpaperID));
    }
    peers_.erase(it);
  }
  if (!ended.empty())
    platform::Log::host().peerCaused().info("ended " + std::to_string(ended.size()) + " window(s) of a closed connection of a peer other than the host");
  for (const auto& [window, renderer] : ended) finish(window, renderer);
}

// Runs once, when the first host connection arrives. Until then the host side held windows of
// other programs' peers; each one now moves to its peer's own side with a fresh budget charge, or
// is ended.
void HostController::hostConnected() {
  struct Ended {
    std::shared_ptr<HostedWindow> window;
    std::shared_ptr<WindowRendering> renderer;
    std::string line;
  };
  std::vector<Ended> ended;
  std::size_t moved = 0;
  {
    std::lock_guard guard(lock_);
    if (std::exchange(hostKnown_, true)) return;
    // The ids of the windows superseded so far: none was the host's (no process of its program had
    // connected), and whose they were is not kept.
    host_.ended.clear();
    std::vector<std::shared_ptr<HostedWindow>> theirs;
    for (const auto& [id, window] : host_.live)
      if (!window->holders.empty() &&
          std::none_of(window->holders.begin(), window->holders.end(), [](const auto& p) { return p->isHost(); }))
        theirs.push_back(window);
    // Most recently touched first, so when the budget runs short it is the older windows that are
    // ended.
    std::sort(theirs.begin(), theirs.end(), [](const auto& a, const auto& b) { return a->lastTouch > b->lastTouch; });
    for (const auto& window : theirs) {
      const auto open = std::find_if(window->holders.begin(), window->holders.end(), [](const auto& p) { return !p->gone(); });
      // Prefers a holder that is still open; when none is, the first holder only names the window
      // in the log.
      const std::shared_ptr<const WindowPeer> peer = open == window->holders.end() ? window->holders.front() : *open;
      const std::string whose = " of " + peer->programName() + " (pid " + std::to_string(peer->pid()) +
                                "), which is not the host, served as the host's while no host was known: ";
      // Each ended window is taken out now and logged with its reason after the lock is released.
      auto end = [&](const std::string& why) {
        ended.push_back({window, takeOut(host_, window->wallpaperID), "ended window " + platform::quoted(window->shortID()) + whose + why});
      };
      if (open == window->holders.end()) {
        end("its connections have closed");
        continue;
      }
      // Its own side may already hold the id: a request of its came between the host's arrival and now.
      if (auto mine = peers_.find(peer.get()); mine != peers_.end() && mine->second.second.live.count(window->wallpaperID)) {
        end("it has acquired its id again since");
        continue;
      }
      std::unique_ptr<platform::PeerBudget::Hold> charge;
      // Charged at the scale already in use, with nothing given back; without a budget the window
      // moves with no charge.
      if (env_.peerBudget && !(charge = chargeFor(window->destination, window->resolutionScale, {}))) {
        end("the peers' budget cannot hold it");
        continue;
      }
      host_.live.erase(window->wallpaperID);
      window->hosts = false;
      // Once it no longer hosts, the window keeps only this peer and takes no further holders in
      // touch.
      window->holders = {peer};
      window->charge = std::move(charge);
      auto& side = peers_[peer.get()];
      side.first = peer;
      side.second.live[window->wallpaperID] = window;
      ++moved;
    }
  }
  if (moved || !ended.empty())
    platform::Log::host().notice("the host is known: " + std::to_string(moved) +
                                 " window(s) of other programs, served as the host's until now, are their own from now on, and " +
                                 std::to_string(ended.size()) + " ended");
  for (const auto& e : ended) {
    platform::Log::host().error(e.line);
    finish(e.window, e.renderer);
  }
}

// Ends the least recently touched host window whose holders have all gone, freeing a place on the
// host's side. Returns false when no host window qualifies.
bool HostController::reclaimForHost() {
  std::shared_ptr<HostedWindow> window;
  std::shared_ptr<WindowRendering> renderer;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, other] : host_.live)
      if (closedOnHost(*other) && (!window || other->lastTouch < window->lastTouch)) window = other;
    if (!window) return false;
    renderer = takeOut(host_, window->wallpaperID);
  }
  platform::Log::host().error("ended window " + platform::quoted(window->shortID()) +
                              " of a closed connection: the host's half of the descriptors is full");
  finish(window, renderer);
  return true;
}

// Every fifth tick also reprobes energy. Occlusion is measured once per window, outside the lock,
// and only for desktop windows on a known display.
void HostController::policyTick() {
  ++policyTicks_;
  if (policyTicks_ % 5 == 0) {
    auto energy = env_.probeEnergy();
    std::lock_guard guard(lock_);
    energy_ = energy;
  }
  std::vector<std::shared_ptr<HostedWindow>> all;
  {
    std::lock_guard guard(lock_);
    all = liveWindows();
  }
  for (const auto& window : all) {
    bool applies;
    uint32_t displayID = 0;
    {
      std::lock_guard guard(lock_);
      const auto& mode = window->context.presentationMode;
      applies = !window->context.isPreview && mode != "idle" && mode != "locked" && window->destination.displayID;
      if (applies) displayID = *window->destination.displayID;
    }
    // Coverage of at least 0.97 of the display counts as occluded; windows it does not apply to
    // are never occluded.
    bool occluded = applies && Occlusion::coverage(*env_.screens, displayID, 24) >= 0.97;
    std::shared_ptr<WindowRendering> renderer;
    int64_t rate;
    {
      std::lock_guard guard(lock_);
      window->occluded = occluded;
      rate = fps(*window);
      renderer = window->renderer;
    }
    if (renderer) renderer->setFPS(rate);
  }
}

// Caller holds lock_, since settings_ and energy_ are read. isPreview wins over the mode, and any
// presentationMode other than idle or locked counts as desktop, so only idle and locked windows
// escape the desktop limit of 30.
int64_t HostController::fps(const HostedWindow& window) const {
  FrameRatePolicy::Inputs in;
  in.cap = settings_.frameRateCap;
  in.onBattery = energy_.onBattery;
  in.lowPowerMode = energy_.lowPowerMode;
  in.thermalSerious = energy_.thermalSerious;
  const auto& mode = window.context.presentationMode;
  if (window.context.isPreview)
    in.mode = FrameRatePolicy::Mode::preview;
  else if (mode == "idle")
    in.mode = FrameRatePolicy::Mode::idle;
  else if (mode == "locked")
    in.mode = FrameRatePolicy::Mode::locked;
  else
    in.mode = FrameRatePolicy::Mode::desktop;
  in.suspended = window.context.activityState == "suspended";
  in.occluded = window.occluded;
  in.wallpaperPaused = settings_.wallpaperPaused;
  return FrameRatePolicy::fps(in);
}

// Passes the hosted count, ended ids included, to IdleExitRule; when it declines to exit, the lock
// is released before the reason is logged.
void HostController::exitIfIdle() {
  std::unique_lock guard(lock_);
  auto verdict = IdleExitRule::decide(static_cast<int64_t>(hostedCount()));
  if (verdict.exit) {
    platform::Log::host().notice("idle exit: agent disconnected with nothing hosted");
    // Ends the process while the lock is held: nothing may attach in between.
    env_.exit(0);
    return;
  }
  guard.unlock();
  platform::Log::host().info("idle exit skipped: " + verdict.reason);
}

} // namespace noctivar::extension
