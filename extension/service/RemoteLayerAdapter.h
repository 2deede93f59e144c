// The host's view of a layer of a remote layer tree.
#pragma once

#include "extension/rendering/Layer.h"
#include "platform/remotelayer/RemoteLayer.h"

#include <memory>

namespace noctivar::extension {

// Passes each Layer call through to one RemoteLayer. Every method dereferences layer_, so the
// constructor must be given a non-null layer.
class RemoteLayerAdapter final : public Layer {
public:
  explicit RemoteLayerAdapter(std::shared_ptr<platform::RemoteLayer> layer) : layer_(std::move(layer)) {}
  // The frame is always placed at the origin: a size of 1920x1080 becomes the rect {0, 0, 1920,
  // 1080}.
  void setFrame(platform::Size size) override { layer_->setFrame({0, 0, size.width, size.height}); }
  void setContents(std::shared_ptr<platform::Surface> surface) override { layer_->setContents(std::move(surface)); }
  void commit() override { layer_->commit(); }
  const std::shared_ptr<platform::RemoteLayer>& layer() const { return layer_; }

private:
  std::shared_ptr<platform::RemoteLayer> layer_;
};

} // namespace noctivar::extension
