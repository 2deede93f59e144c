#include "engine/InstanceBufferRing.h"

#include <algorithm>
#include <cstring>

namespace noctivar::engine {

InstanceBufferRing::InstanceBufferRing(gpu::Device* device, int slots)
    : device_(device), buffers_(size_t(std::max(slots, 1))) {}

std::optional<InstanceBufferRing::Upload> InstanceBufferRing::upload(const void* bytes, size_t length) {
  if (length < 1 || !bytes) return std::nullopt;
  index_ = (index_ + 1) % slotCount();
  auto& slot = buffers_[size_t(index_)];
  if (!slot || slot->length() < length) {
    slot.reset();
    // Grow by half again with a floor, so a slowly growing count does not reallocate every frame.
    const size_t grown = length > SIZE_MAX / 3 ? length : length * 3 / 2;
    if (device_) slot = device_->makeBuffer(std::max<size_t>(grown, 4096));
    if (!slot) return std::nullopt;
  }
  std::memcpy(slot->contents(), bytes, length);
  return Upload{slot.get(), 0};
}

} // namespace noctivar::engine
