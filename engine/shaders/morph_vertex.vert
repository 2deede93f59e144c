// The morph box's mesh: one record per vertex (position, normal, colour) from vertex buffer 0, read
// by the index that the indexed draw hands over.
struct MorphVertex {
  vec4 position;
  vec4 normal;
  vec4 color;
};

layout(std430, VERTEX_BUFFER(0)) readonly buffer MorphVertices { MorphVertex vertices[]; };
layout(std140, VERTEX_BYTES(1)) uniform MorphUniforms {
  mat4 modelViewProjection;
  mat4 model;
} u;

layout(location = 0) out vec3 worldNormal;
layout(location = 1) out vec3 worldPosition;
layout(location = 2) out vec3 baseColor;

void main() {
  MorphVertex v = vertices[gl_VertexID];
  // The model matrix only turns, moves and scales uniformly, so it carries normals too.
  worldNormal = mat3(u.model) * v.normal.xyz;
  worldPosition = (u.model * v.position).xyz;
  baseColor = v.color.rgb;
  gl_Position = u.modelViewProjection * v.position;
}
