// Every scene of the catalogue renders odd sizes, with a device and without one (a scene whose GPU
// objects could not be made still clears its target).
#include "CatalogueCases.h"

#include "engine/MetalSupport.h"
#include "engine/ScenePass.h"
#include "engine/SceneSettings.h"

using namespace noctivar;
using namespace noctivar::scenes::cataloguetest;

// Parameterised by scene id; the instantiation at the end of the file supplies every id in the
// catalogue.
class CatalogueSceneGl : public testing::TestWithParam<std::string> {};

TEST_P(CatalogueSceneGl, RendersOddSizesWithAndWithoutADevice) {
  gpu::Device* device = engine::MetalSupport::device();
  ASSERT_TRUE(device) << "no GPU device";
  const engine::SceneType& type = typeOf(GetParam());
  engine::SceneSettings settings(type.descriptor().settings, {});
  auto queue = device->makeCommandQueue();
  for (const Shape& shape : shapes) {
    auto target = device->makeTexture({.width = shape.width, .height = shape.height,
                                       .usage = gpu::TextureUsage::renderTarget | gpu::TextureUsage::shaderRead});
    ASSERT_TRUE(target);
    // Each shape is rendered by two scenes, one made with the device and one made with a null
    // device; the second must still produce frames without an error.
    for (gpu::Device* sceneDevice : {device, static_cast<gpu::Device*>(nullptr)}) {
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) +
                   (sceneDevice ? " with a device" : " without a device"));
      // A fixed seed keeps any failure reproducible for the same scene and shape.
      auto scene = type.make(sceneDevice, settings, 11);
      scene->resize({double(shape.width), double(shape.height)}, 1);
      // Three frames so updates and renders alternate more than once, catching faults that only
      // show after the first frame.
      for (int frame = 0; frame < 3; ++frame) {
        scene->update(1.0 / 30);
        // The returned error is empty on success; any message fails the test and is printed.
        auto error = engine::renderSceneFrame(*scene, *queue, *target);
        ASSERT_FALSE(error) << *error;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryScene, CatalogueSceneGl, testing::ValuesIn(ids()), testName);
