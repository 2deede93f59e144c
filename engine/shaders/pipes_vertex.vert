// Instanced cylinders and spheres of the pipes: mesh vertices from buffer 0, PipeInstance from 1.
// The meshes are the halves that face the eye (a half cylinder turned about its axis, a hemisphere
// whose pole points at the eye): the back halves would be culled anyway, and the silhouette falls on
// the mesh's rim, so few triangles keep the outline round.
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
// x: 1 for spheres, 0 for cylinders; y: the shape table's index of the draw's first instance.
layout(std140, VERTEX_BYTES(3)) uniform PipesShape { vec4 shape; };

layout(location = 0) out vec3 worldPosition;
// The true surface, for normals found per fragment: (centre, radius) and the unit axis of a
// cylinder (zero for a sphere).
layout(location = 1) flat out vec4 shapeCentre;
layout(location = 2) flat out vec3 shapeAxis;
layout(location = 3) flat out vec3 baseColor;
// 1 + the instance's index in the frame's shape table, for pipes_id_fragment.
layout(location = 4) flat out int shapeNumber;

void main() {
  MeshVertex v = meshVertices[gl_VertexID];
  PipeInstance p = instances[gl_InstanceID];
  vec3 centre = p.model[3].xyz;
  vec3 toEye = u.eye.xyz - centre;
  float radius = length(p.model[0].xyz);
  vec3 side, up, front, world, normal;
  if (shape.x > 0.5) {
    front = normalize(toEye);
    side = cross(vec3(0.0, 1.0, 0.0), front);
    side = dot(side, side) > 1e-8 ? normalize(side) : vec3(1.0, 0.0, 0.0);
    up = cross(front, side);
    normal = side * v.position.x + up * v.position.y + front * v.position.z;
    world = centre + radius * normal;
    shapeAxis = vec3(0.0);
  } else {
    vec3 axis = p.model[1].xyz; // direction times length
    up = normalize(axis);
    front = toEye - dot(toEye, up) * up;
    front = dot(front, front) > 1e-8 ? normalize(front) : normalize(p.model[2].xyz);
    side = cross(up, front);
    normal = side * v.position.x + front * v.position.z;
    world = centre + radius * normal + axis * v.position.y;
    shapeAxis = up;
  }
  worldPosition = world;
  shapeCentre = vec4(centre, radius);
  baseColor = p.color.rgb;
  shapeNumber = int(shape.y) + gl_InstanceID + 1;
  gl_Position = u.viewProjection * vec4(world, 1.0);
}
