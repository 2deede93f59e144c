// The scene contract: what every scene implements and what its callers may rely on.
//
// A scene is one class implementing Scene, made known to the catalogue as a SceneType (its
// descriptor plus a factory; see sceneType<S>() below). The calls, in the order a caller makes them:
//
//   S::descriptor()         identity and schema; built once per type, thread-safe, handed out by reference.
//   S(device, settings, seed)
//                           builds a ready-to-draw instance: reads every setting it needs here and nowhere
//                           else, seeds its own SceneRandom from `seed`, creates its pipelines, buffers and
//                           textures. Never fails: settings are already resolved against the schema.
//   resize(size, scale)     adapts size-dependent state (canvases, projection, layout). Called only by
//                           SceneDriver, and only when the size in points or the scale changed.
//   update(dt)              advances simulated time by dt seconds (already scaled by the playback speed);
//                           feeds a FixedStep. Never blocks or sleeps.
//   render(pass, cb)        encodes one frame into colour attachment 0 of `pass` on `cb`; never commits.
//                           The caller's pass clears to opaque black and stores; a scene may change the
//                           load and store actions itself.
//
// Rules: all state lives in the scene object (no statics, no globals), so any number of instances run
// side by side; an instance lives on one serial queue and takes no locks; rendering never advances
// the simulation. `device` is the process's GPU device; it is null only for test doubles.
#pragma once

#include "platform/values/Geometry.h"
#include "engine/SceneDescriptor.h"
#include "engine/SceneSettings.h"
#include "engine/gpu/GpuFwd.h"

#include <cstdint>
#include <memory>

namespace noctivar::engine {

class Scene {
public:
  virtual ~Scene() = default;
  virtual void resize(platform::Size size, double scale) = 0;
  virtual void update(double dt) = 0;
  virtual void render(gpu::RenderPassDescriptor& pass, gpu::CommandBuffer& commandBuffer) = 0;
};

// A scene type: the type-level descriptor and the factory. The catalogue holds these, not instances.
struct SceneType {
  const SceneDescriptor& (*descriptor)();
  std::unique_ptr<Scene> (*make)(gpu::Device* device, const SceneSettings& settings, uint64_t seed);
};

// The SceneType of a class with `static const SceneDescriptor& descriptor()` and the constructor
// S(gpu::Device*, const SceneSettings&, uint64_t).
template <class S> constexpr SceneType sceneType() {
  return SceneType{
      &S::descriptor,
      [](gpu::Device* device, const SceneSettings& settings, uint64_t seed) -> std::unique_ptr<Scene> {
        return std::make_unique<S>(device, settings, seed);
      }};
}

} // namespace noctivar::engine
