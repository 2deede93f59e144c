// Instanced cylinders and spheres of the pipes: mesh vertices from buffer 0, PipeInstance from 1.
#include "pipes_common.glsl"

struct MeshVertex {
  vec4 position;
  vec4 normal;
};

struct PipeInstance {
  mat4 model;
  vec4 normal0;
  vec4 normal1;
  vec4 normal2;
  vec4 color;
};

layout(std430, VERTEX_BUFFER(0)) readonly buffer PipeMeshVertices { MeshVertex meshVertices[]; };
layout(std430, VERTEX_BUFFER(1)) readonly buffer PipeInstances { PipeInstance instances[]; };
layout(std140, VERTEX_BYTES(2)) uniform PipesVertexUniforms { PIPE_UNIFORM_MEMBERS } u;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec3 baseColor;

void main() {
  MeshVertex v = meshVertices[gl_VertexID];
  PipeInstance p = instances[gl_InstanceID];
  vec4 world = p.model * v.position;
  worldPosition = world.xyz;
  worldNormal = mat3(p.normal0.xyz, p.normal1.xyz, p.normal2.xyz) * v.normal.xyz;
  baseColor = p.color.rgb;
  gl_Position = u.viewProjection * world;
}
