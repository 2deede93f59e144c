// A ring of CPU-visible buffers for per-frame instance data; a slot is rewritten only every
// slot-count uploads, which keeps it clear of frames still on the GPU.
#pragma once

#include "engine/gpu/Gpu.h"

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace noctivar::engine {

class InstanceBufferRing {
public:
  struct Upload {
    gpu::Buffer* buffer = nullptr;
    size_t offset = 0;
  };

  // slots must be at least 1 (owners use 4 or 8); every slot starts empty.
  InstanceBufferRing(gpu::Device* device, int slots);

  // Copies the bytes into the next slot (growing it to max(3·length/2, 4096) bytes when too small)
  // and returns it with offset 0. None for no bytes (the ring does not advance) or when the buffer
  // cannot be made (the slot is left empty and retried next time round).
  std::optional<Upload> upload(const void* bytes, size_t length);
  template <class T> std::optional<Upload> upload(std::span<const T> items) {
    return upload(items.data(), items.size_bytes());
  }
  template <class T> std::optional<Upload> upload(const std::vector<T>& items) {
    return upload(std::span<const T>(items));
  }

  int index() const { return index_; }
  int slotCount() const { return int(buffers_.size()); }
  const gpu::Buffer* slot(int i) const { return buffers_[size_t(i)].get(); }

private:
  gpu::Device* device_;
  std::vector<std::unique_ptr<gpu::Buffer>> buffers_;
  int index_ = 0;
};

} // namespace noctivar::engine
