/*
 * Owns one scene, built through its type's factory, for as long as the driver lives. It keeps the
 * playback speed read from the settings and counts itself in LiveInstances under the descriptor's
 * id from construction to destruction. It forwards a new size to the scene only when the size in
 * points or the scale differs from the last one.
 */
#include "engine/SceneDriver.h"

#include "engine/LiveInstances.h"

#include <cmath>

namespace noctivar::engine {

using platform::Size;

SceneDriver::SceneDriver(const SceneType& sceneType, gpu::Device* device, const SceneSettings& settings,
                         uint64_t seed)
    : sceneType_(sceneType), scene_(sceneType.make(device, settings, seed)), device_(device) {
  auto it = settings.values().find("playbackSpeed");
  if (it != settings.values().end()) {
    auto speed = it->second.asNumber();
    // NaN or infinity would freeze or explode the scene for good: they count as 1 too.
    if (speed && std::isfinite(*speed) && *speed > 0) playbackSpeed_ = *speed;
  }
  LiveInstances::shared().increment(descriptor().id);
}

SceneDriver::~SceneDriver() {
  LiveInstances::shared().decrement(descriptor().id);
  scene_.reset();
}

void SceneDriver::resize(int64_t pixelWidth, int64_t pixelHeight, double scale) {
  // Points are pixels over scale: 1920 × 1080 pixels at scale 2 give 960 × 540 points.
  Size newSize{static_cast<double>(pixelWidth) / scale, static_cast<double>(pixelHeight) / scale};
  if (newSize == pointSize_ && scale == scale_) return;
  pointSize_ = newSize;
  scale_ = scale;
  scene_->resize(newSize, scale);
}

} // namespace noctivar::engine
