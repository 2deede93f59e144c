/*
 * Runs one window's render loop on a private serial queue: start, resize and setFPS post work
 * there, while stop, latestSurface and snapshot wait for it. start builds the scene driver and a
 * ring of up to three surface and target pairs, then applyFPS arms a timer whose ticks render into
 * the entry after the last presented one. The backend's completion hops back to the queue, and
 * present shows that surface on the layer unless the ring was rebuilt since, as told by the
 * generation number. inFlight_ counts frames from a committed renderFrame to their present, and a
 * tick does nothing while it is nonzero.
 */
#include "extension/rendering/WindowRenderer.h"

#include "engine/LiveInstances.h"
#include "platform/log/Log.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/surface/Surface.h"

#include <cmath>
#include <cstdio>

namespace noctivar::extension {

using platform::Log;

std::shared_ptr<WindowRenderer> WindowRenderer::make(const std::string& displayKey, std::shared_ptr<Layer> layer,
                                                     const Destination& destination, double resolutionScale,
                                                     std::shared_ptr<FrameBackend> backend, platform::Clock& clock) {
  if (!backend) {
    platform::Log::host().error("renderer: no Metal device");
    return nullptr;
  }
  return std::shared_ptr<WindowRenderer>(
      new WindowRenderer(displayKey, std::move(layer), destination, resolutionScale, std::move(backend), clock));
}

WindowRenderer::WindowRenderer(const std::string& displayKey, std::shared_ptr<Layer> layer,
                               const Destination& destination, double resolutionScale,
                               std::shared_ptr<FrameBackend> backend, platform::Clock& clock)
    : displayKey_(displayKey), layer_(std::move(layer)), clock_(clock),
      queue_(std::make_shared<platform::DispatchQueue>("com.noctivar.render." + displayKey,
                                                       platform::QualityOfService::userInteractive)),
      backend_(std::move(backend)), destination_(destination), resolutionScale_(resolutionScale) {}

// The interface forbids synchronous calls from the queue itself, so when the last reference is
// dropped on the queue the cleanup runs inline; otherwise it waits on the queue so no tick or
// present overlaps it.
WindowRenderer::~WindowRenderer() {
  // GPU resources of the scene and the ring go on the queue that made them.
  auto cleanup = [this] {
    if (timer_) timer_->cancel();
    timer_.reset();
    driver_.reset();
    surfaces_.clear();
    // Balances the attach of the first start; a renderer that never started, or already stopped,
    // has nothing to detach.
    if (attached_) engine::LiveInstances::shared().detach(displayKey_);
    attached_ = false;
  };
  if (queue_->isCurrent())
    cleanup();
  else
    queue_->sync(cleanup);
}

std::optional<int64_t> WindowRenderer::pixelSide(double points, double scaleFactor, double resolutionScale,
                                                 int64_t maxSide) {
  // Rounds to whole device pixels first, then again after the resolution scale: 1366.5 points at
  // scale 2 give 2733 pixels, and at resolution scale 0.5 round(1366.5) gives 1367. A NaN or
  // infinite input stays non-finite and yields none.
  double side = std::round(std::round(points * scaleFactor) * resolutionScale);
  if (!std::isfinite(side)) return std::nullopt;
  // The floor of 16 is applied before the limit, so a maxSide below 16 yields none for every
  // input.
  side = std::max(side, 16.0);
  if (side > static_cast<double>(maxSide)) return std::nullopt;
  return static_cast<int64_t>(side);
}

void WindowRenderer::start(const engine::SceneType& sceneType, const engine::SceneSettings& settings, uint64_t seed,
                           int64_t fps) {
  // The weak pointer makes a start queued behind the renderer's destruction a no-op, and stopped_
  // keeps one queued behind stop() from reviving it.
  queue_->async([weak = weak_from_this(), sceneType, settings, seed, fps] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    // Attached once: later starts replace the scene without counting the display again.
    if (!self->attached_) {
      engine::LiveInstances::shared().attach(self->displayKey_);
      self->attached_ = true;
    }
    // The driver counts the scene instance itself and takes the playback speed from the settings
    // (anything but a finite number above 0 counts as 1).
    self->driver_.reset();
    self->driver_ = std::make_unique<engine::SceneDriver>(sceneType, self->backend_->device(), settings, seed);
    platform::Log::host().info("renderer " + self->displayKey_ + ": " + sceneType.descriptor().id +
                     " seed=" + std::to_string(seed) + " fps=" + std::to_string(fps));
    // Both calls keep what they already have when nothing changed: the same size keeps the ring,
    // and the same rate with a running timer keeps the timer.
    self->rebuildSurfaces();
    self->applyFPS(fps);
  });
}

void WindowRenderer::rebuildSurfaces() {
  int64_t maxSide = backend_->maxTextureSize();
  auto width = pixelSide(destination_.size.width, destination_.scaleFactor, resolutionScale_, maxSide);
  auto height = pixelSide(destination_.size.height, destination_.scaleFactor, resolutionScale_, maxSide);
  // Reuse needs both sides valid and equal to the current ring; an invalid size always gives an
  // empty ring and a new generation, and an empty ring is rebuilt even at the same size.
  if (width && height && !surfaces_.empty() && surfaces_.front()->target->width() == *width &&
      surfaces_.front()->target->height() == *height)
    return;
  std::vector<std::shared_ptr<Entry>> ring;
  // Too large for the device (or for memory): an empty ring, the window shows nothing new.
  if (width && height) {
    // A surface or target that fails is skipped, so the ring may hold fewer than three; tick's
    // modulo uses the actual size.
    for (int i = 0; i < 3; ++i) {
      auto surface = platform::Surface::create(*width, *height, 4, platform::Surface::pixelFormatBGRA);
      if (!surface) continue;
      auto target = backend_->makeTarget(surface);
      if (!target) continue;
      ring.push_back(std::make_shared<Entry>(Entry{std::move(surface), std::move(target)}));
    }
  }
  // A frame still in flight keeps its entry alive; its presentation is dropped by the generation.
  surfaces_ = std::move(ring);
  ++ringGeneration_;
  // With presentedIndex_ at 0, the first tick of a three-entry ring draws into index 1;
  // presentedInRing_ keeps latestSurface null until this ring presents.
  presentedIndex_ = 0;
  presentedInRing_ = false;
}

void WindowRenderer::resize(const Destination& destination, double resolutionScale) {
  queue_->async([weak = weak_from_this(), destination, resolutionScale] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->destination_ = destination;
    self->resolutionScale_ = resolutionScale;
    self->rebuildSurfaces();
  });
}

void WindowRenderer::setFPS(int64_t fps) {
  queue_->async([weak = weak_from_this(), fps] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->applyFPS(fps);
  });
}

void WindowRenderer::applyFPS(int64_t rate) {
  // The same rate changes nothing while a timer runs or the rate pauses; the same rate without a
  // timer re-arms it. A new rate, say 30 to 60, drops the old timer first, and one below 1 stays
  // paused.
  if (rate == fps_) {
    if (timer_ || rate < 1) return;
  } else {
    fps_ = rate;
    if (timer_) timer_->cancel();
    timer_.reset();
    if (rate < 1) {
      platform::Log::host().info("renderer " + displayKey_ + ": paused");
      return;
    }
  }
  timer_ = clock_.makeTimer(*queue_, true);
  // The period is 1/rate seconds: about 0.0167 at 60 fps.
  timer_->schedule(0, 1.0 / static_cast<double>(rate), 0.0005);
  timer_->setHandler([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->tick();
  });
  // The first tick then measures its elapsed time from the arming, not from a pause before it.
  lastTick_ = clock_.now();
  timer_->resume();
}

void WindowRenderer::tick() {
  if (stopped_ || !driver_ || surfaces_.empty()) return;
  double now = clock_.now();
  // A 2 s stall advances the scene by only 0.1 s, times the playback speed.
  double dt = std::min(now - lastTick_, 0.1);
  lastTick_ = now;
  if (inFlight_ != 0) return; // the GPU is still busy: drop this tick and its time

  // After presenting index 2 of three, the next frame goes to index 0; with nothing in flight, the
  // entry drawn is never one still being rendered.
  size_t index = (presentedIndex_ + 1) % surfaces_.size();
  auto entry = surfaces_[index];
  // The scene advances only once the frame's command buffer exists.
  auto advance = [&] {
    driver_->resize(entry->target->width(), entry->target->height(), destination_.scaleFactor * resolutionScale_);
    driver_->scene().update(dt * driver_->playbackSpeed());
  };
  auto* scene = &driver_->scene();
  uint64_t generation = ringGeneration_;
  bool committed = backend_->renderFrame(
      *entry->target, advance,
      [scene](gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) {
        scene->render(pass, commandBuffer);
      },
      [weak = weak_from_this(), queue = queue_, entry, generation, index] {
        // Runs on a GPU thread: only hop back, holding the queue and not the renderer (whose last
        // release there would wait for this very completion). The entry stays alive until then.
        queue->async([weak, entry, generation, index] {
          if (auto renderer = weak.lock()) renderer->present(generation, index);
        });
      });
  // A false return means nothing advanced or committed, so the next tick simply tries again.
  if (committed) ++inFlight_;
}

void WindowRenderer::present(uint64_t generation, size_t index) {
  // Decremented before any check: every committed frame arrives here once, even one whose
  // presentation is dropped, so inFlight_ returns to 0 after a rebuild.
  --inFlight_;
  if (stopped_ || generation != ringGeneration_ || index >= surfaces_.size()) return;
  presentedIndex_ = index;
  presentedInRing_ = true;
  layer_->setContents(surfaces_[index]->surface);
  layer_->commit();

  ++framesPresented_;
  ++totalPresented_;
  double now = clock_.now();
  if (statsSince_ == 0) statsSince_ = now;
  // Logs the presented rate every 10 s or more: 295 frames over 10 s show as 29.5; totalPresented_
  // is never reset.
  if (now - statsSince_ >= 10) {
    auto* surface = surfaces_[index]->surface.get();
    double rate = static_cast<double>(framesPresented_) / (now - statsSince_);
    platform::debugLog([&] {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f", rate);
      return "renderer " + displayKey_ + ": " + text + " fps presented at " + std::to_string(surface->width()) +
             "x" + std::to_string(surface->height()) + ", target " + std::to_string(fps_);
    });
    framesPresented_ = 0;
    statsSince_ = now;
  }
}

void WindowRenderer::stop() {
  queue_->sync([this] {
    if (stopped_) return;
    stopped_ = true;
    if (timer_) timer_->cancel();
    timer_.reset();
    driver_.reset();
    // The ring's GPU targets go too (the surfaces, and so the last frame, stay): this queue then
    // holds nothing of the GPU, and its context can go to the next renderer with the compiled scene.
    for (auto& entry : surfaces_) entry->target.reset();
    // Called only after the driver and every target are gone, as the backend requires.
    backend_->sceneReleased();
    if (attached_) {
      engine::LiveInstances::shared().detach(displayKey_);
      attached_ = false;
    }
  });
}

std::shared_ptr<platform::Surface> WindowRenderer::latestSurface() {
  std::shared_ptr<platform::Surface> surface;
  queue_->sync([&] {
    if (presentedInRing_ && presentedIndex_ < surfaces_.size()) surface = surfaces_[presentedIndex_]->surface;
  });
  return surface;
}

WindowRenderer::Snapshot WindowRenderer::snapshot() {
  Snapshot s;
  queue_->sync([&] {
    s.fps = fps_;
    s.timerRunning = timer_ != nullptr;
    s.stopped = stopped_;
    s.hasDriver = driver_ != nullptr;
    s.inFlight = inFlight_;
    s.ringSize = surfaces_.size();
    if (!surfaces_.empty()) {
      // Read from the surface rather than the target, since stop() resets the targets.
      s.ringWidth = surfaces_.front()->surface->width();
      s.ringHeight = surfaces_.front()->surface->height();
    }
    s.ringGeneration = ringGeneration_;
    s.framesPresented = totalPresented_;
  });
  return s;
}

} // namespace noctivar::extension
