#include "extension/rendering/GpuFrameBackend.h"

#include "engine/ScenePass.h"
#include "engine/gpu/Gpu.h"
#include "platform/surface/Surface.h"

namespace noctivar::extension {

namespace {

class GpuTarget final : public FrameTarget {
public:
  GpuTarget(std::shared_ptr<gpu::Texture> texture, std::shared_ptr<platform::Surface> surface)
      : texture(std::move(texture)), surface(std::move(surface)) {}
  int64_t width() const override { return texture->width(); }
  int64_t height() const override { return texture->height(); }

  std::shared_ptr<gpu::Texture> texture;
  std::shared_ptr<platform::Surface> surface;
};

} // namespace

std::shared_ptr<GpuFrameBackend> GpuFrameBackend::make(gpu::Device* device) {
  if (!device) return nullptr;
  auto queue = device->makeCommandQueue();
  if (!queue) return nullptr;
  return std::shared_ptr<GpuFrameBackend>(new GpuFrameBackend(device, std::move(queue)));
}

GpuFrameBackend::GpuFrameBackend(gpu::Device* device, std::unique_ptr<gpu::CommandQueue> queue)
    : device_(device), queue_(std::move(queue)) {}

GpuFrameBackend::~GpuFrameBackend() = default;

void GpuFrameBackend::sceneReleased() { device_->handOverThreadContext(); }

int64_t GpuFrameBackend::maxTextureSize() const { return device_->maxTextureSize(); }

std::unique_ptr<FrameTarget> GpuFrameBackend::makeTarget(std::shared_ptr<platform::Surface> surface) {
  if (!surface || surface->pixelFormat() != platform::Surface::pixelFormatBGRA || surface->bytesPerElement() != 4)
    return nullptr;
  if (surface->width() > device_->maxTextureSize() || surface->height() > device_->maxTextureSize()) return nullptr;
  // The surfaces of a ring share one render target: a renderer has at most one frame in flight, and
  // a frame's pixels are in its surface before the next frame starts.
  std::shared_ptr<gpu::Texture> texture = sharedTarget_.lock();
  if (texture && texture->width() == surface->width() && texture->height() == surface->height())
    return std::make_unique<GpuTarget>(std::move(texture), std::move(surface));
  texture = device_->makeTexture(
      {.pixelFormat = gpu::PixelFormat::bgra8Unorm,
       .width = static_cast<int>(surface->width()),
       .height = static_cast<int>(surface->height()),
       .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
  if (!texture) return nullptr;
  sharedTarget_ = texture;
  return std::make_unique<GpuTarget>(std::move(texture), std::move(surface));
}

bool GpuFrameBackend::renderFrame(FrameTarget& frameTarget, const std::function<void()>& advance, const Draw& draw,
                                  std::function<void()> completed) {
  auto& target = static_cast<GpuTarget&>(frameTarget);
  auto commandBuffer = queue_->makeCommandBuffer();
  if (!commandBuffer) return false;
  advance();
  auto pass = engine::scenePass(*target.texture);
  draw(pass, *commandBuffer);
  // On the completion thread: the frame is finished, so its pixels can be read from any context
  // of the share group. The texture and surface stay alive through the handler.
  commandBuffer->addCompletedHandler(
      [texture = target.texture, surface = target.surface, completed = std::move(completed)](gpu::CommandBuffer&) {
        {
          platform::SurfaceLock lock(*surface);
          texture->getBytes(surface->baseAddress(), static_cast<size_t>(surface->bytesPerRow()),
                            {0, 0, texture->width(), texture->height()});
        }
        completed();
      });
  commandBuffer->commit();
  return true;
}

} // namespace noctivar::extension
