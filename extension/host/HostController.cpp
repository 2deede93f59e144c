#include "extension/host/HostController.h"

#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "platform/log/Quote.h"
#include "engine/SceneRegistry.h"
#include "extension/host/FrameRatePolicy.h"
#include "extension/host/IdleExitRule.h"
#include "extension/host/Occlusion.h"
#include "extension/rendering/Layer.h"
#include "extension/rendering/WindowRendering.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/notify/NotificationCenter.h"

#include <exception>
#include <utility>

namespace noctivar::extension {

using platform::Log;

namespace {
double resolutionScaleFor(bool preview) { return preview ? 0.5 : 1.0; }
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

bool HostController::attach(std::shared_ptr<HostedWindow> window) {
  std::vector<std::pair<std::shared_ptr<HostedWindow>, std::string>> superseded;
  std::shared_ptr<HostedWindow> sameID;
  std::vector<std::shared_ptr<HostedWindow>> abandoned;
  size_t hosted;
  {
    std::lock_guard guard(lock_);
    auto key = window->displayKey(*env_.screens);
    // Windows that keep a renderer once this one is hosted: those on other displays, under other ids.
    auto keeps = [&](const HostedWindow& other) {
      return &other != window.get() && !other.superseded && other.wallpaperID != window->wallpaperID &&
             other.displayKey(*env_.screens) != key;
    };
    std::size_t live = 0;
    for (const auto& [id, other] : windows_)
      if (keeps(*other)) ++live;
    // Windows nobody can reach give way before a peer that can is refused.
    for (; live >= maxLiveRenderers; --live) {
      auto gone = takeAbandoned(keeps);
      if (!gone) break;
      abandoned.push_back(std::move(gone));
    }
    if (live >= maxLiveRenderers) {
      platform::Log::host().error("refused a window: " + std::to_string(maxLiveRenderers) + " renderers are running");
      return false;
    }
    window->lastTouch = ++touches_;
    for (const auto& [id, other] : windows_) {
      if (other == window) continue;
      if (other->displayKey(*env_.screens) == key) {
        other->superseded = true;
        other->released = true;
        if (other->renderer) superseded.emplace_back(other, key);
      } else if (id == window->wallpaperID) {
        // The same window re-acquired for another place: its old renderer must stop too.
        sameID = other;
        other->superseded = true;
        other->released = true;
      }
    }
    windows_[window->wallpaperID] = window;
    hosted = windows_.size();
  }
  for (const auto& gone : abandoned) {
    platform::Log::host().error("ended window " + platform::quoted(gone->shortID()) +
                                " of a closed connection: " + std::to_string(maxLiveRenderers) + " renderers are running");
    std::shared_ptr<WindowRendering> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(gone->renderer);
      gone->renderer = nullptr;
    }
    stopRenderer(old);
    if (gone->contentLayer) {
      gone->contentLayer->setContents(nullptr);
      gone->contentLayer->commit();
    }
  }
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
  return true;
}

void HostController::touch(HostedWindow& window, std::shared_ptr<const WindowPeer> peer) {
  // Only a window nobody holds is taken up: a peer that names a window and leaves must not make
  // it give way under a connection that still holds it.
  if (peer && window.holder && window.holder->gone()) window.holder = std::move(peer);
  window.lastTouch = ++touches_;
}

std::shared_ptr<HostedWindow> HostController::takeAbandoned(const std::function<bool(const HostedWindow&)>& counts) {
  auto oldest = windows_.end();
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    const HostedWindow& w = *it->second;
    if (counts(w) && w.holder && w.holder->gone() && (oldest == windows_.end() || w.lastTouch < oldest->second->lastTouch))
      oldest = it;
  }
  if (oldest == windows_.end()) return nullptr;
  auto taken = oldest->second;
  taken->released = true;
  windows_.erase(oldest);
  return taken;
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
    if (destination && !(*destination == window->destination)) {
      // A size, scale or display change sizes the surfaces anew: the same limit as an acquire.
      if (auto refusal = surfaceRefusal(*destination)) {
        platform::Log::host().error("update: refused a window of more than 7680x4320 pixels");
        return refusal;
      }
      window->destination = *destination;
      changed = true;
    }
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
