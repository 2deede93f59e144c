// The morph box's edges where its single-sample picture steps (silhouettes and colour seams), one
// per instance, a strip of 4: a quad between the projected edge's ends that holds every pixel centre
// within 0.45 px of its line (four sample points straddle the line only within 0.4 px). Quads that
// reach beyond the ends overlap their neighbours at joints and gave more wrong pixels there.
#include "morph_edge_common.glsl"

// Per edge: the left triangle's points on the edge and its third point, then the right triangle's;
// bit 31 of a third point is set when that triangle faces the eye.
layout(std430, VERTEX_BUFFER(1)) readonly buffer MorphEdges { uvec4 edges[]; };
layout(std140, VERTEX_BYTES(2)) uniform MorphEdgeUniforms {
  mat4 modelViewProjection;
  vec4 targetSize; // width, height in pixels
} u;

layout(location = 0) out vec2 pixel;             // pixels from the target's centre, y up
layout(location = 1) flat out vec3 line;         // unit normal n and c: the signed distance is dot(n, p) + c
layout(location = 2) flat out vec4 sampleAcross; // the four sample points from a pixel's centre, along n
layout(location = 3) flat out vec3 depthAlong;   // depth planes over the pixel: the edge's own depth along it,
layout(location = 4) flat out vec3 depthLeft;    // and the planes of the triangles that face the eye
layout(location = 5) flat out vec3 depthRight;   // (z = dot(plane, (x, y, 1)); far away when not used)
// The triangle that faces the eye on each side of the line (n's side first): its points, and
// their pixel positions with 1 / w; a first point of ~0 for none.
layout(location = 6) flat out uvec3 aboveTriangle;
layout(location = 7) flat out vec3 above0;
layout(location = 8) flat out vec3 above1;
layout(location = 9) flat out vec3 above2;
layout(location = 10) flat out uvec3 belowTriangle;
layout(location = 11) flat out vec3 below0;
layout(location = 12) flat out vec3 below1;
layout(location = 13) flat out vec3 below2;

// The standard four-sample pattern (x right, rows counted downwards: (-2, -6), (6, -2), (-6, 2),
// (2, 6) sixteenths of a pixel from the centre), with y turned up as in window coordinates.
const vec4 sampleX = vec4(-0.125, 0.375, -0.375, 0.125);
const vec4 sampleY = vec4(0.375, 0.125, -0.125, -0.375);
const vec3 unused = vec3(0.0, 0.0, 1e30);
const uint facing = 0x80000000u;

// Pixels from the centre (y up), depth, 1 / w.
vec4 project(uint index) {
  vec4 c = u.modelViewProjection * vertices[index & ~facing].position;
  return vec4(c.xy / c.w * 0.5 * u.targetSize.xy, c.z / c.w, 1.0 / c.w);
}

vec3 plane(vec3 a, vec3 b, vec3 c) {
  vec2 ab = b.xy - a.xy, ac = c.xy - a.xy;
  float det = ab.x * ac.y - ab.y * ac.x;
  if (abs(det) < 1e-6) return unused; // seen edge-on: no plane over the screen
  vec2 g = vec2((b.z - a.z) * ac.y - (c.z - a.z) * ab.y, (c.z - a.z) * ab.x - (b.z - a.z) * ac.x) / det;
  return vec3(g, a.z - dot(g, a.xy));
}

void main() {
  uvec4 left = edges[2 * gl_InstanceID];
  uvec4 right = edges[2 * gl_InstanceID + 1];
  vec4 a = project(left.x);
  vec4 b = project(left.y);
  vec4 l = project(left.z);
  vec4 r = project(right.z);
  vec2 d = b.xy - a.xy;
  float len = length(d);
  vec2 dir = len > 1e-6 ? d / len : vec2(1.0, 0.0);
  vec2 normal = vec2(-dir.y, dir.x);
  line = vec3(normal, -dot(normal, a.xy));
  sampleAcross = sampleX * normal.x + sampleY * normal.y;
  vec2 slope = len > 1e-6 ? dir * ((b.z - a.z) / len) : vec2(0.0);
  depthAlong = vec3(slope, a.z - dot(slope, a.xy));
  bool leftFaces = (left.z & facing) != 0u, rightFaces = (right.z & facing) != 0u;
  depthLeft = leftFaces ? plane(a.xyz, b.xyz, l.xyz) : unused;
  depthRight = rightFaces ? plane(a.xyz, b.xyz, r.xyz) : unused;

  // Each side's facing triangle; a silhouette has one, on the side both its triangles lie on.
  bool leftAbove = dot(normal, l.xy) + line.z >= 0.0, rightAbove = dot(normal, r.xy) + line.z >= 0.0;
  uvec3 none = uvec3(~0u);
  aboveTriangle = leftFaces && leftAbove ? uvec3(left.xy, left.z & ~facing)
                : rightFaces && rightAbove ? uvec3(right.xy, right.z & ~facing) : none;
  belowTriangle = leftFaces && !leftAbove ? uvec3(left.xy, left.z & ~facing)
                : rightFaces && !rightAbove ? uvec3(right.xy, right.z & ~facing) : none;
  // The right triangle's points on the edge project where the left one's do.
  vec3 pa = vec3(a.xy, a.w), pb = vec3(b.xy, b.w), pl = vec3(l.xy, l.w), pr = vec3(r.xy, r.w);
  bool aboveLeft = leftFaces && leftAbove;
  above0 = pa;
  above1 = pb;
  above2 = aboveLeft ? pl : pr;
  bool belowLeft = leftFaces && !leftAbove;
  below0 = pa;
  below1 = pb;
  below2 = belowLeft ? pl : pr;

  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); // (0,0) (1,0) (0,1) (1,1)
  // An edge shorter than a thousandth of a pixel draws nothing.
  float along = len > 1e-3 ? mix(0.0, len, corner.x) : 0.0;
  pixel = a.xy + dir * along + normal * ((corner.y * 2.0 - 1.0) * 0.45);
  gl_Position = vec4(pixel / (0.5 * u.targetSize.xy), 0.0, 1.0);
}
