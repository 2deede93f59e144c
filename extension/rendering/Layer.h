// What the host needs of a layer in a remote layer tree: its frame and its contents.
//
// Changes are staged on the layer and sent by commit(), which sends every staged change of the
// layer's tree at once, without implicit animations, and never waits for the other process.
// Implementations are safe to call from any thread.
#pragma once

#include "platform/values/Geometry.h"

#include <memory>

namespace noctivar::platform {
class Surface;
}

namespace noctivar::extension {

class Layer {
public:
  virtual ~Layer() = default;
  // Frame at origin (0, 0) with `size` in points.
  virtual void setFrame(platform::Size size) = 0;
  // The surface shown; null shows nothing.
  virtual void setContents(std::shared_ptr<platform::Surface> surface) = 0;
  virtual void commit() = 0;
};

} // namespace noctivar::extension
