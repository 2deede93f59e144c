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
double resolutionScaleFor(bool preview) { return preview ? 0.5 : 1.0; }

// Only a peer other than the host meets this: its lines are counted in the peers' share.
HostRefusal peersHoldAllTheyMay(const std::string& line) {
  platform::Log::host().peerCaused().error(line + ": the peers' windows hold all they may");
  return HostRefusal{6, "Too many windows: peers other than the host hold all they may"};
}
} // namespace

HostController::HostController(HostEnvironment environment)
    : env_(std::move(environment)), sessionSeed_(env_.systemRandom()), random_(env_.systemRandom()),
      policyQueue_(std::make_unique<platform::DispatchQueue>("com.noctivar.host.policy",
                                                             platform::QualityOfService::utility)) {}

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
    for (auto& [id, window] : windows_)
      if (window->renderer) renderers.push_back(std::move(window->renderer));
    windows_.clear();
  }
  for (auto& renderer : renderers) stopRenderer(renderer);
  policyTimer_.reset();
}

platform::DispatchQueue& HostController::policyQueue() { return *policyQueue_; }

int64_t HostController::hostedWindowCount() {
  std::lock_guard guard(lock_);
  return static_cast<int64_t>(windows_.size());
}

bool HostController::holdsAWindow(const WindowPeer& peer) {
  std::lock_guard guard(lock_);
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& entry) {
    const auto& holders = entry.second->holders;
    return !entry.second->released &&
           std::any_of(holders.begin(), holders.end(), [&](const auto& holder) { return holder.get() == &peer; });
  });
}

std::size_t HostController::hostWindowCount() {
  std::lock_guard guard(lock_);
  return static_cast<std::size_t>(
      std::count_if(windows_.begin(), windows_.end(), [](const auto& entry) { return !entry.second->charge; }));
}

void HostController::stopRenderer(const std::shared_ptr<WindowRendering>& renderer) {
  if (renderer) renderer->stop();
}

void HostController::start() {
  {
    std::lock_guard guard(lock_);
    if (started_) return;
    started_ = true;
  }
  auto settings = env_.readSettings().value_or(engine::AppSettings{});
  auto energy = env_.probeEnergy();
  {
    std::lock_guard guard(lock_);
    settings_ = std::move(settings);
    energy_ = energy;
  }
  int token = 0;
  if (env_.notifications->observe(settingsChangedNotification, *policyQueue_,
                                  [this] { coalesce(settingsPending_, [this] { settingsChanged(); }); }, token) == 0)
    notifyTokens_.push_back(token);
  if (env_.notifications->observe(nextSceneNotification, *policyQueue_,
                                  [this] { coalesce(nextScenePending_, [this] { restartAllScenes("next scene"); }); },
                                  token) == 0)
    notifyTokens_.push_back(token);

  policyTimer_ = env_.clock->makeTimer(*policyQueue_, false);
  policyTimer_->schedule(1.0, 1.0, 0.2);
  policyTimer_->setHandler([this] { policyTick(); });
  policyTimer_->resume();
}

void HostController::coalesce(bool& pending, std::function<void()> work) {
  if (std::exchange(pending, true)) return;
  policyQueue_->async([&pending, work = std::move(work)] {
    pending = false;
    work();
  });
}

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

void HostController::restartAllScenes(const std::string& reason) {
  std::vector<std::shared_ptr<HostedWindow>> listed;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, window] : windows_)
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

void HostController::startRenderer(const std::shared_ptr<HostedWindow>& window) {
  bool preview;
  const engine::SceneType* sceneType;
  engine::SceneSettings sceneSettings;
  uint64_t seed;
  int64_t rate;
  Destination destination;
  std::string displayKey;
  {
    std::lock_guard guard(lock_);
    preview = window->context.isPreview;
    sceneType = engine::SceneRegistry::resolve(env_.catalogue, settings_, random_);
    if (!sceneType) return; // a catalogue without "pipes": nothing to play
    sceneSettings = settings_.settings(sceneType->descriptor());
    seed = settings_.displayMode == engine::DisplayMode::mirrored ? sessionSeed_ : random_.next();
    rate = fps(*window);
    destination = window->destination;
    displayKey = window->displayKey(*env_.screens);
  }
  auto renderer = env_.makeRenderer(displayKey, window->contentLayer, destination, resolutionScaleFor(preview));
  if (!renderer) return;

  std::shared_ptr<WindowRendering> replaced;
  bool current;
  {
    std::lock_guard guard(lock_);
    auto it = windows_.find(window->wallpaperID);
    // Removed, replaced under its id, or superseded by a newer window on its display while the
    // renderer was being made: the new renderer must not light it up again.
    current = it != windows_.end() && it->second == window && !window->superseded;
    if (current) {
      replaced = std::move(window->renderer);
      window->renderer = renderer;
    }
  }
  if (!current) {
    stopRenderer(renderer);
    return;
  }
  stopRenderer(replaced);
  renderer->start(*sceneType, sceneSettings, seed, rate);
}

std::uint64_t HostController::surfaceBytes(const Destination& destination, bool preview) {
  const double scale = resolutionScaleFor(preview);
  constexpr int64_t anySide = int64_t{1} << 30;
  const auto width = WindowRenderer::pixelSide(destination.size.width, destination.scaleFactor, scale, anySide);
  const auto height = WindowRenderer::pixelSide(destination.size.height, destination.scaleFactor, scale, anySide);
  if (!width || !height) return UINT64_MAX; // refused as too large before it gets here
  const auto bytesPerRow = static_cast<std::uint64_t>((*width * 4 + 15) / 16 * 16);
  return bytesPerRow * static_cast<std::uint64_t>(*height) * 3;
}

namespace {
bool heldOpen(const HostedWindow& window) {
  return std::any_of(window.holders.begin(), window.holders.end(), [](const auto& p) { return !p->gone(); });
}
} // namespace

int HostController::givesWay(const HostedWindow& window, const WindowPeer* acquirer) {
  if (window.holders.empty()) return 0;
  const bool byHost = acquirer && acquirer->isHost();
  if (!heldOpen(window)) return !window.hosts || byHost ? 1 : 0;
  return !window.hosts && byHost ? 2 : 0;
}

std::unique_ptr<platform::PeerBudget::Hold> HostController::chargeFor(
    const HostedWindow& window, const Destination& destination, const RequestContext& context,
    std::span<const platform::PeerBudget::Hold* const> givenBack) {
  if (window.hosts || window.holders.empty() || !env_.peerBudget) return nullptr;
  return env_.peerBudget->hold(windowDescriptors, surfaceBytes(destination, context.isPreview), givenBack);
}

std::optional<HostRefusal> HostController::attach(std::shared_ptr<HostedWindow> window) {
  std::vector<std::pair<std::shared_ptr<HostedWindow>, std::string>> superseded;
  std::shared_ptr<HostedWindow> sameID;
  std::vector<std::pair<std::shared_ptr<HostedWindow>, std::string>> givers; // and why each gave way
  size_t hosted;
  {
    std::lock_guard guard(lock_);
    auto key = window->displayKey(*env_.screens);
    const WindowPeer* acquirer = window->holders.empty() ? nullptr : window->holders.front().get();
    window->hosts = acquirer && acquirer->isHost();
    window->takenUp = false;
    // Windows that keep a renderer once this one is hosted: those on other displays, under other ids.
    auto keeps = [&](const HostedWindow& other) {
      return &other != window.get() && !other.superseded && other.wallpaperID != window->wallpaperID &&
             other.displayKey(*env_.screens) != key;
    };
    std::size_t live = 0;
    std::vector<HostedWindow*> candidates; // those that may give way, the first to go first
    std::vector<const platform::PeerBudget::Hold*> givenBack; // shares that hosting this window frees
    for (const auto& [id, other] : windows_) {
      if (other == window) continue;
      if (!keeps(*other)) {
        if (other->charge) givenBack.push_back(other->charge.get());
        continue;
      }
      ++live;
      if (givesWay(*other, acquirer)) candidates.push_back(other.get());
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const HostedWindow* a, const HostedWindow* b) {
      const int ka = givesWay(*a, acquirer), kb = givesWay(*b, acquirer);
      return ka != kb ? ka < kb : a->lastTouch < b->lastTouch;
    });
    const std::size_t needed = live >= maxLiveRenderers ? live - maxLiveRenderers + 1 : 0;
    if (candidates.size() < needed) {
      platform::Log::host().peerCaused().error("refused a window: " + std::to_string(maxLiveRenderers) + " renderers are running");
      return HostRefusal{6, "Too many windows: " + std::to_string(maxLiveRenderers) + " are rendering"};
    }
    std::vector<std::pair<HostedWindow*, std::string>> going;
    for (std::size_t i = 0; i < needed; ++i) {
      going.emplace_back(candidates[i], std::to_string(maxLiveRenderers) + " renderers are running");
      if (candidates[i]->charge) givenBack.push_back(candidates[i]->charge.get());
    }
    // A peer's window must fit in the peers' budget: their windows nobody holds give way for it.
    std::unique_ptr<platform::PeerBudget::Hold> charge;
    if (!window->hosts && !window->holders.empty() && env_.peerBudget) {
      auto next = candidates.begin() + static_cast<std::ptrdiff_t>(needed);
      while (!(charge = chargeFor(*window, window->destination, window->context, givenBack))) {
        while (next != candidates.end() && !((*next)->charge && givesWay(**next, acquirer) == 1)) ++next;
        if (next == candidates.end()) return peersHoldAllTheyMay("refused a window of a peer other than the host");
        going.emplace_back(*next, "the peers' windows hold all they may");
        givenBack.push_back((*next)->charge.get());
        ++next;
      }
    }
    for (const auto& [w, why] : going) {
      auto it = windows_.find(w->wallpaperID);
      auto gone = it->second;
      gone->released = true;
      gone->charge.reset();
      windows_.erase(it);
      givers.emplace_back(std::move(gone), why);
    }
    window->charge = std::move(charge);
    window->lastTouch = ++touches_;
    for (const auto& [id, other] : windows_) {
      if (other == window) continue;
      if (other->displayKey(*env_.screens) == key) {
        other->superseded = true;
        other->released = true;
        other->charge.reset();
        if (other->renderer) superseded.emplace_back(other, key);
      } else if (id == window->wallpaperID) {
        // The same window re-acquired for another place: its old renderer must stop too.
        sameID = other;
        other->superseded = true;
        other->released = true;
        other->charge.reset();
      }
    }
    windows_[window->wallpaperID] = window;
    hosted = windows_.size();
  }
  for (const auto& [gone, why] : givers) endWindow(gone, why);
  for (const auto& [other, key] : superseded) {
    platform::Log::host().info("superseded window " + platform::quoted(other->shortID()) + " on " + platform::quoted(key));
    std::shared_ptr<WindowRendering> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(other->renderer);
      other->renderer = nullptr;
    }
    stopRenderer(old);
  }
  if (sameID) {
    std::shared_ptr<WindowRendering> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(sameID->renderer);
      sameID->renderer = nullptr;
    }
    stopRenderer(old);
  }
  platform::Log::host().info("hosted windows: " + std::to_string(hosted));
  startRenderer(window);
  return std::nullopt;
}

void HostController::endWindow(const std::shared_ptr<HostedWindow>& window, const std::string& why) {
  platform::Log::host().error("ended window " + platform::quoted(window->shortID()) +
                              (heldOpen(*window) ? " of a peer other than the host: " : " of a closed connection: ") + why);
  std::shared_ptr<WindowRendering> old;
  {
    std::lock_guard guard(lock_);
    old = std::move(window->renderer);
    window->renderer = nullptr;
  }
  stopRenderer(old);
  if (window->contentLayer) {
    window->contentLayer->setContents(nullptr);
    window->contentLayer->commit();
  }
}

void HostController::touch(HostedWindow& window, std::shared_ptr<const WindowPeer> peer) {
  window.lastTouch = ++touches_;
  if (!peer || window.holders.empty() ||
      std::find(window.holders.begin(), window.holders.end(), peer) != window.holders.end())
    return;
  const bool held = heldOpen(window);
  if (peer->isHost()) {
    // The host's from now on: it no longer draws on the peers' budget.
    window.hosts = true;
    window.charge.reset();
  } else if (window.hosts || (held && !window.takenUp)) {
    return;
  }
  if (!held) window.takenUp = true;
  std::erase_if(window.holders, [](const auto& p) { return p->gone(); });
  window.holders.push_back(std::move(peer));
}

std::optional<HostRefusal> HostController::surfaceRefusal(const Destination& destination) {
  const double pixels = destination.size.width * destination.scaleFactor * destination.size.height * destination.scaleFactor;
  if (pixels <= maxSurfacePixels) return std::nullopt;
  return HostRefusal{5, "Window is larger than 7680x4320 pixels"};
}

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
    auto it = windows_.find(wallpaperID);
    if (it == windows_.end()) return std::nullopt;
    window = it->second;
    touch(*window, std::move(peer));
    const Destination next = destination.value_or(window->destination);
    if (!(next == window->destination)) {
      // A size, scale or display change sizes the surfaces anew: the same limit as an acquire.
      if (auto refusal = surfaceRefusal(next)) {
        platform::Log::host().peerCaused().error("update: refused a window of more than 7680x4320 pixels");
        return refusal;
      }
      changed = true;
    }
    // A peer's window that grows (a new size, or no longer a preview) must still fit in the budget.
    if (window->charge && window->charge->bytes() != surfaceBytes(next, context.isPreview)) {
      const platform::PeerBudget::Hold* mine = window->charge.get();
      auto charge = chargeFor(*window, next, context, std::span(&mine, 1));
      if (!charge) return peersHoldAllTheyMay("update: refused a window of a peer other than the host");
      window->charge = std::move(charge);
    }
    window->destination = next;
    window->context = context;
    stored = window->destination;
    renderer = window->renderer;
    rate = fps(*window);
  }
  if (changed && window->rootLayer && window->contentLayer) {
    window->rootLayer->setFrame(stored.size);
    window->contentLayer->setFrame(stored.size);
    window->rootLayer->commit();
  }
  if (changed && renderer) renderer->resize(stored, resolutionScaleFor(context.isPreview));
  if (renderer) renderer->setFPS(rate);
  return std::nullopt;
}

std::shared_ptr<HostedWindow> HostController::remove(const std::string& wallpaperID) {
  std::shared_ptr<HostedWindow> removed;
  std::shared_ptr<WindowRendering> renderer;
  size_t hosted;
  {
    // The window and its renderer leave together, so no start in between can re-attach one.
    std::lock_guard guard(lock_);
    auto it = windows_.find(wallpaperID);
    if (it != windows_.end()) {
      removed = it->second;
      removed->released = true;
      removed->charge.reset();
      windows_.erase(it);
      renderer = std::move(removed->renderer);
      removed->renderer = nullptr;
    }
    hosted = windows_.size();
  }
  stopRenderer(renderer);
  platform::Log::host().info("hosted windows: " + std::to_string(hosted) +
                   ", live scenes: " + std::to_string(engine::LiveInstances::shared().total()));
  return removed;
}

std::shared_ptr<WindowRendering> HostController::renderer(const std::string& wallpaperID,
                                                          std::shared_ptr<const WindowPeer> peer) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(wallpaperID);
  if (it == windows_.end()) return nullptr;
  touch(*it->second, std::move(peer));
  return it->second->renderer;
}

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
    for (const auto& [id, window] : windows_) all.push_back(window);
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

void HostController::exitIfIdle() {
  std::unique_lock guard(lock_);
  auto verdict = IdleExitRule::decide(static_cast<int64_t>(windows_.size()));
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
