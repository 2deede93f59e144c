/*
 * Implements layer properties and tree links, all guarded by one process-wide mutex that
 * RemoteLayerContext also takes while it reads the tree. Children are held strongly in sublayers_
 * and parents weakly in parent_, and only the root carries a link to its context, so context()
 * climbs to the root to find it.
 */
#include "platform/remotelayer/RemoteLayer.h"

#include "platform/remotelayer/RemoteLayerContext.h"
#include "platform/remotelayer/TreeLock.h"

#include <algorithm>
#include <atomic>

namespace noctivar::platform {

namespace {
// Starts at 1, so no layer gets id 0, the value commits use as the root's parent.
std::atomic<uint64_t> nextLayerID{1};
}

std::mutex& layerTreeLock() {
  static std::mutex lock;
  return lock;
}

RemoteLayer::RemoteLayer() : id_(nextLayerID.fetch_add(1)) {}

// The constructor is private, so every layer is owned by a shared_ptr, which addSublayer's
// weak_from_this needs.
std::shared_ptr<RemoteLayer> RemoteLayer::make() { return std::shared_ptr<RemoteLayer>(new RemoteLayer()); }

// Each generated setter and getter takes the tree lock; getters return a copy.
#define LAYER_PROPERTY(Type, setter, getter, member)                                                                   \
  void RemoteLayer::setter(Type value) {                                                                               \
    std::lock_guard g(layerTreeLock());                                                                                \
    member = std::move(value);                                                                                         \
  }                                                                                                                    \
  Type RemoteLayer::getter() const {                                                                                   \
    std::lock_guard g(layerTreeLock());                                                                                \
    return member;                                                                                                     \
  }

LAYER_PROPERTY(Rect, setFrame, frame, frame_)
LAYER_PROPERTY(double, setContentsScale, contentsScale, contentsScale_)
LAYER_PROPERTY(RGBA, setBackgroundColor, backgroundColor, background_)
LAYER_PROPERTY(std::string, setContentsGravity, contentsGravity, gravity_)
LAYER_PROPERTY(bool, setMasksToBounds, masksToBounds, masksToBounds_)
LAYER_PROPERTY(std::vector<std::string>, setDisabledActions, disabledActions, disabledActions_)
LAYER_PROPERTY(std::shared_ptr<Surface>, setContents, contents, contents_)
#undef LAYER_PROPERTY

void RemoteLayer::addSublayer(const std::shared_ptr<RemoteLayer>& layer) {
  if (!layer || layer.get() == this) return;
  std::lock_guard g(layerTreeLock());
  // Detaching from the old parent first, even when that parent is this layer, makes re-adding move
  // the layer to the top instead of listing it twice.
  if (auto old = layer->parent_.lock()) {
    auto& list = old->sublayers_;
    list.erase(std::remove(list.begin(), list.end(), layer), list.end());
  }
  layer->parent_ = weak_from_this();
  sublayers_.push_back(layer);
}

std::vector<std::shared_ptr<RemoteLayer>> RemoteLayer::sublayers() const {
  std::lock_guard g(layerTreeLock());
  return sublayers_;
}

std::shared_ptr<RemoteLayerContext> RemoteLayer::context() const {
  std::lock_guard g(layerTreeLock());
  const RemoteLayer* layer = this;
  std::shared_ptr<RemoteLayer> hold;
  // hold keeps each parent alive after the temporary from lock() is gone, so layer never dangles
  // while climbing.
  while (auto parent = layer->parent_.lock()) {
    hold = parent;
    layer = hold.get();
  }
  return layer->context_.lock();
}

void RemoteLayer::commit() {
  // context() has already released the non-recursive tree lock by the time the context's commit()
  // takes it again.
  if (auto c = context()) c->commit();
}

} // namespace noctivar::platform
