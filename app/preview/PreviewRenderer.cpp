#include "app/preview/PreviewRenderer.h"

#include "app/OffscreenRenderer.h"
#include "engine/MetalSupport.h"
#include "engine/SceneDriver.h"

#include <algorithm>
#include <atomic>

namespace noctivar::app {

PreviewRenderer::PreviewRenderer(gpu::Device* device) : device_(device) {}

PreviewRenderer::~PreviewRenderer() { dismantle(); }

bool PreviewRenderer::configure(const engine::SceneType& type, const engine::SceneSettings& settings, uint64_t seed) {
  Key next{type.descriptor().id, settings, seed};
  if (key_ && *key_ == next) return false;
  const bool otherScene = key_ && key_->id != next.id;
  key_ = std::move(next);
  gpu::Device* device = device_ ? device_ : engine::MetalSupport::device();
  if (!device) return true;
  device_ = device;
  if (!queue_) queue_ = device->makeCommandQueue();
  inFlight_.reset(); // a frame of the old scene is never shown
  driver_.reset();   // the old scene ends before the new one counts
  // Another scene: the old one's programs go (a settings change keeps them for the same scene).
  if (otherScene) device->releaseUnusedPrograms();
  driver_ = std::make_unique<engine::SceneDriver>(type, device, settings, seed);
  ++builds_;
  lastTime_ = 0;
  return true;
}

void PreviewRenderer::dismantle() {
  // Its `finished` handler may still name the caller, which may be going away after this.
  if (inFlight_) inFlight_->waitUntilCompleted();
  inFlight_.reset();
  const bool hadScene = driver_ != nullptr;
  driver_.reset();
  target_.reset();
  // The thread that drew lives on (the app's main thread): the scene's programs go with the scene.
  if (hadScene && device_) device_->releaseUnusedPrograms();
}

double PreviewRenderer::nextDt(double now) {
  double dt = lastTime_ == 0 ? firstFrameDt : std::min(now - lastTime_, maxFrameDt);
  lastTime_ = now;
  return std::max(dt, 0.0);
}

bool PreviewRenderer::draw(int pixelWidth, int pixelHeight, double scale, double now, std::function<void()> finished) {
  if (!driver_ || !queue_ || pixelWidth < 1 || pixelHeight < 1 || inFlight_) return false;
  const int maxSide = device_->maxTextureSize();
  pixelWidth = std::min(pixelWidth, maxSide);
  pixelHeight = std::min(pixelHeight, maxSide);
  if (!target_ || target_->width() != pixelWidth || target_->height() != pixelHeight) {
    target_ = device_->makeTexture({.pixelFormat = gpu::PixelFormat::bgra8Unorm,
                                    .width = pixelWidth,
                                    .height = pixelHeight,
                                    .usage = gpu::TextureUsage::shaderRead | gpu::TextureUsage::renderTarget});
    if (!target_) return false;
  }
  auto commandBuffer = queue_->makeCommandBuffer();
  if (!commandBuffer) return false;
  const double dt = nextDt(now);
  driver_->resize(pixelWidth, pixelHeight, scale);
  driver_->scene().update(dt * driver_->playbackSpeed());
  gpu::RenderPassDescriptor pass;
  pass.colorAttachments[0] = {.texture = target_.get(),
                              .loadAction = gpu::LoadAction::clear,
                              .storeAction = gpu::StoreAction::store,
                              .clearColor = {0, 0, 0, 1}};
  driver_->scene().render(pass, *commandBuffer);
  if (beforeCommit) beforeCommit(*commandBuffer);
  // Added last, the flag says that every handler of the frame has run, not only the GPU work.
  auto done = std::make_shared<std::atomic<bool>>(false);
  commandBuffer->addCompletedHandler([done, finished = std::move(finished)](gpu::CommandBuffer&) {
    done->store(true);
    if (finished) finished();
  });
  commandBuffer->commit();
  done_ = std::move(done);
  inFlight_ = std::move(commandBuffer);
  ++committed_;
  return true;
}

std::optional<BitmapImage> PreviewRenderer::takeFrame() {
  if (!inFlight_ || !target_ || !done_ || !done_->load()) return std::nullopt;
  const auto status = inFlight_->status();
  inFlight_.reset();
  if (status != gpu::CommandBuffer::Status::completed) return std::nullopt;
  return OffscreenRenderer::imageFrom(*target_); // the work is done: a copy, no wait
}

std::optional<BitmapImage> PreviewRenderer::frame(int pixelWidth, int pixelHeight, double scale, double now) {
  if (inFlight_) inFlight_->waitUntilCompleted();
  takeFrame();
  if (!draw(pixelWidth, pixelHeight, scale, now)) return std::nullopt;
  inFlight_->waitUntilCompleted();
  return takeFrame();
}

} // namespace noctivar::app
