// A layer of a remote layer tree: geometry, appearance and the surface it shows. Changes are only
// recorded here; the context that the tree belongs to sends them when it commits.
#pragma once

#include "platform/values/Geometry.h"
#include "platform/values/RGBA.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace noctivar::platform {

class Surface;
class RemoteLayerContext;

class RemoteLayer : public std::enable_shared_from_this<RemoteLayer> {
public:
  static std::shared_ptr<RemoteLayer> make();
  RemoteLayer(const RemoteLayer&) = delete;
  RemoteLayer& operator=(const RemoteLayer&) = delete;

  uint64_t id() const { return id_; }

  void setFrame(Rect frame);
  Rect frame() const;
  void setContentsScale(double scale);
  double contentsScale() const;
  void setBackgroundColor(RGBA color);
  RGBA backgroundColor() const;
  void setContentsGravity(std::string gravity); // e.g. "resizeAspectFill"
  std::string contentsGravity() const;
  void setMasksToBounds(bool masks);
  bool masksToBounds() const;
  // Keys whose changes never animate ("contents", "bounds", "position").
  void setDisabledActions(std::vector<std::string> keys);
  std::vector<std::string> disabledActions() const;
  void setContents(std::shared_ptr<Surface> surface);
  std::shared_ptr<Surface> contents() const;

  // Adds `layer` on top of this layer's sublayers (taking it from a previous parent).
  void addSublayer(const std::shared_ptr<RemoteLayer>& layer);
  std::vector<std::shared_ptr<RemoteLayer>> sublayers() const;

  // The context of the tree this layer belongs to, or null.
  std::shared_ptr<RemoteLayerContext> context() const;
  // Commits this layer's tree through its context; does nothing outside a context.
  void commit();

private:
  friend class RemoteLayerContext;
  RemoteLayer();

  const uint64_t id_;
  std::weak_ptr<RemoteLayer> parent_;
  std::weak_ptr<RemoteLayerContext> context_; // set on the root by RemoteLayerContext::setLayer
  Rect frame_;
  double contentsScale_ = 1;
  RGBA background_ = RGBA::clear();
  std::string gravity_ = "resize";
  bool masksToBounds_ = false;
  std::vector<std::string> disabledActions_;
  std::shared_ptr<Surface> contents_;
  std::vector<std::shared_ptr<RemoteLayer>> sublayers_;
};

} // namespace noctivar::platform
