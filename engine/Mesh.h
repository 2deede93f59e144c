// Indexed triangle meshes (16-bit indices) and the unit cylinder and sphere of the 3D scenes.
#pragma once

#include "engine/Float4x4.h"
#include "engine/gpu/Gpu.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace noctivar::engine {

// One vertex as the vertex shader reads it from vertex buffer 0.
struct MeshVertex {
  Float4 position; // w = 1
  Float4 normal;   // w = 0
};
static_assert(sizeof(MeshVertex) == 32);

// Vertices and indices before they reach the GPU.
struct MeshData {
  std::vector<MeshVertex> vertices;
  std::vector<uint16_t> indices;
};

// Immutable after creation; copies share the buffers.
struct Mesh {
  static constexpr size_t maxVertexCount = 65536;

  std::shared_ptr<gpu::Buffer> vertices;
  std::shared_ptr<gpu::Buffer> indices;
  int indexCount = 0;

  // None when either list is empty, the vertices exceed what 16-bit indices reach, an index points
  // past the vertices, or a buffer cannot be made.
  static std::optional<Mesh> make(gpu::Device* device, std::span<const MeshVertex> vertices,
                                  std::span<const uint16_t> indices);
  // Radius 1 along +Y from y = −0.5 to 0.5, no caps: segments + 1 columns of (bottom, top).
  static std::optional<Mesh> cylinder(gpu::Device* device, int segments);
  // Radius 1, rows of segments + 1 vertices from the +Y pole (ring 0) to the −Y pole.
  static std::optional<Mesh> sphere(gpu::Device* device, int rings, int segments);

  // The generators' data; empty for counts below 1 or too many vertices.
  static MeshData cylinderData(int segments);
  static MeshData sphereData(int rings, int segments);
};

} // namespace noctivar::engine
