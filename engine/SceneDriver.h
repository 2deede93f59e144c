// Holds one scene instance for one rendering surface: speed, size in points and scale.
#pragma once

#include "engine/Scene.h"

#include <memory>

namespace noctivar::engine {

class SceneDriver {
public:
  // Builds the scene; the speed is the settings' "playbackSpeed" when it is a finite number above 0,
  // else 1. Counts the instance in LiveInstances until the driver is released.
  SceneDriver(const SceneType& sceneType, gpu::Device* device, const SceneSettings& settings, uint64_t seed);
  ~SceneDriver();
  SceneDriver(const SceneDriver&) = delete;
  SceneDriver& operator=(const SceneDriver&) = delete;

  // Passes (pixel size / scale, scale) to the scene only when either changed.
  void resize(int64_t pixelWidth, int64_t pixelHeight, double scale);

  const SceneType& sceneType() const { return sceneType_; }
  const SceneDescriptor& descriptor() const { return sceneType_.descriptor(); }
  Scene& scene() { return *scene_; }
  gpu::Device* device() const { return device_; }
  double playbackSpeed() const { return playbackSpeed_; }
  platform::Size pointSize() const { return pointSize_; }
  double scale() const { return scale_; }

private:
  SceneType sceneType_;
  std::unique_ptr<Scene> scene_;
  gpu::Device* device_;
  double playbackSpeed_ = 1;
  platform::Size pointSize_{};
  double scale_ = 1;
};

} // namespace noctivar::engine
