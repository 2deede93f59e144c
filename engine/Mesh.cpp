/*
 * Builds indexed triangle meshes on the GPU, either from given vertex and index lists or from
 * generated unit cylinders and spheres. The generators fill MeshData on the CPU and then pass it
 * through make, which validates it before creating buffers.
 */
#include "engine/Mesh.h"

#include <cmath>

namespace noctivar::engine {

namespace {

constexpr float pi = 3.1415925f; // bit pattern 0x40490FDA: the generators' own π

} // namespace

std::optional<Mesh> Mesh::make(gpu::Device* device, std::span<const MeshVertex> vertices,
                               std::span<const uint16_t> indices) {
  // The data is checked before the device, so bad lists are rejected even without a device.
  if (vertices.empty() || indices.empty() || vertices.size() > maxVertexCount) return std::nullopt;
  for (uint16_t i : indices)
    if (i >= vertices.size()) return std::nullopt;
  if (!device) return std::nullopt;
  std::shared_ptr<gpu::Buffer> v = device->makeBuffer(vertices.data(), vertices.size_bytes());
  std::shared_ptr<gpu::Buffer> i = device->makeBuffer(indices.data(), indices.size_bytes());
  if (!v || !i) return std::nullopt;
  return Mesh{std::move(v), std::move(i), int(indices.size())};
}

MeshData Mesh::cylinderData(int segments) {
  MeshData data;
  // The vertex limit keeps every index within uint16_t. For example, 32767 segments give 65536
  // vertices and pass, while 32768 give 65538 and are rejected.
  if (segments < 1 || 2 * (int64_t(segments) + 1) > int64_t(maxVertexCount)) return data;
  data.vertices.reserve(2 * size_t(segments + 1));
  for (int i = 0; i <= segments; ++i) {
    const float theta = 2 * pi * float(i) / float(segments);
    const float c = std::cos(theta), s = std::sin(theta);
    // Column i holds vertex 2i at the bottom and 2i+1 at the top. The last column, at θ = 2π,
    // repeats the first so the seam has its own vertices.
    data.vertices.push_back({{c, -0.5f, s, 1}, {c, 0, s, 0}});
    data.vertices.push_back({{c, 0.5f, s, 1}, {c, 0, s, 0}});
  }
  data.indices.reserve(6 * size_t(segments));
  for (int i = 0; i < segments; ++i) {
    const auto b = uint16_t(2 * i);
    // Each quad between columns becomes two triangles: (bottom, top, next bottom) and (top, next
    // top, next bottom).
    data.indices.insert(data.indices.end(), {b, uint16_t(b + 1), uint16_t(b + 2), uint16_t(b + 1), uint16_t(b + 3),
                                             uint16_t(b + 2)});
  }
  return data;
}

MeshData Mesh::sphereData(int rings, int segments) {
  MeshData data;
  if (rings < 1 || segments < 1 || (int64_t(rings) + 1) * (int64_t(segments) + 1) > int64_t(maxVertexCount))
    return data;
  data.vertices.reserve(size_t(rings + 1) * size_t(segments + 1));
  for (int r = 0; r <= rings; ++r) {
    const float phi = pi * float(r) / float(rings);
    for (int s = 0; s <= segments; ++s) {
      const float theta = 2 * pi * float(s) / float(segments);
      // On the unit sphere the position is also the outward normal.
      const Float4 p{std::sin(phi) * std::cos(theta), std::cos(phi), std::sin(phi) * std::sin(theta), 1};
      data.vertices.push_back({p, {p.x, p.y, p.z, 0}});
    }
  }
  data.indices.reserve(6 * size_t(rings) * size_t(segments));
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      // Vertex (r, s) sits at r·(segments+1)+s. With 3 segments, row 1 starts at 4, so the first
      // quad uses 0, 1, 4 and 1, 5, 4.
      const auto a = uint16_t(r * (segments + 1) + s), b = uint16_t((r + 1) * (segments + 1) + s);
      data.indices.insert(data.indices.end(), {a, uint16_t(a + 1), b, uint16_t(a + 1), uint16_t(b + 1), b});
    }
  }
  return data;
}

std::optional<Mesh> Mesh::cylinder(gpu::Device* device, int segments) {
  const MeshData d = cylinderData(segments);
  return make(device, d.vertices, d.indices);
}

std::optional<Mesh> Mesh::sphere(gpu::Device* device, int rings, int segments) {
  const MeshData d = sphereData(rings, segments);
  return make(device, d.vertices, d.indices);
}

} // namespace noctivar::engine
