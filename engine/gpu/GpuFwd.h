// Forward declarations of the GPU layer's types, for headers that only pass them along.
#pragma once

namespace noctivar::gpu {
class Device;
class CommandBuffer;
struct RenderPassDescriptor;
} // namespace noctivar::gpu
