// A pixel at an edge where the morph box's single-sample picture steps: what four-sample
// multisampling gives it. A multisampled fragment is shaded at the pixel's centre and written to
// the samples its triangle covers; so the sample points inside a triangle of the edge that faces the
// eye get that triangle's surface at the centre. The others get the single-sample picture's colour
// on their side of the edge's line: the pixel's own when its centre lies there, else that of the
// pixel nearest a point 0.75 px past the line. Pixels whose four samples lie on one side keep their
// colour.
//
// Hidden edges change nothing: the fragment lies at the nearest of the edge's depth and the planes
// of its triangles that face the eye, a little towards the eye, and the depth test against the
// single-sample picture's depth drops it where something nearer covers the edge. (Where a surface
// curves away from the eye towards a silhouette, the visible surface lies behind those planes.)
#include "morph_common.glsl"
#include "morph_edge_common.glsl"

layout(std140, FRAGMENT_BYTES(0)) uniform MorphEdgeModel { mat4 model; } m;
layout(FRAGMENT_TEXTURE(0)) uniform sampler2D picture; // the single-sample picture, row 0 at the top

layout(location = 0) in vec2 pixel;
layout(location = 1) flat in vec3 line;
layout(location = 2) flat in vec4 sampleAcross;
layout(location = 3) flat in vec3 depthAlong;
layout(location = 4) flat in vec3 depthLeft;
layout(location = 5) flat in vec3 depthRight;
layout(location = 6) flat in uvec3 aboveTriangle;
layout(location = 7) flat in vec3 above0;
layout(location = 8) flat in vec3 above1;
layout(location = 9) flat in vec3 above2;
layout(location = 10) flat in uvec3 belowTriangle;
layout(location = 11) flat in vec3 below0;
layout(location = 12) flat in vec3 below1;
layout(location = 13) flat in vec3 below2;
layout(location = 0) out vec4 fragColor;

const float towardsEye = 2e-5; // about 0.003 units of model space at the shape's distance

vec4 at(vec2 p) {
  ivec2 size = textureSize(picture, 0);
  ivec2 texel = ivec2(floor(vec2(p.x + 0.5 * float(size.x), 0.5 * float(size.y) - p.y)));
  return texelFetch(picture, clamp(texel, ivec2(0), size - 1), 0);
}

// The standard four-sample pattern from the pixel's centre, y up (as in morph_edge_vertex).
const vec4 sampleX = vec4(-0.125, 0.375, -0.375, 0.125);
const vec4 sampleY = vec4(0.375, 0.125, -0.125, -0.375);

// 1 for each sample point inside the triangle with these pixel positions.
vec4 inside(vec3 p0, vec3 p1, vec3 p2) {
  vec2 e1 = p1.xy - p0.xy, e2 = p2.xy - p0.xy;
  float det = e1.x * e2.y - e1.y * e2.x;
  if (abs(det) < 1e-12) return vec4(0.0);
  vec4 qx = vec4(pixel.x - p0.x) + sampleX, qy = vec4(pixel.y - p0.y) + sampleY;
  vec4 l1 = (qx * e2.y - qy * e2.x) / det, l2 = (qy * e1.x - qx * e1.y) / det;
  return step(0.0, l1) * step(0.0, l2) * step(0.0, vec4(1.0) - l1 - l2);
}

// The triangle's surface at the pixel's centre, its attributes interpolated with perspective
// (extrapolated when the centre lies outside it), as morph_vertex and morph_fragment give it.
vec3 surfaceAt(uvec3 t, vec3 p0, vec3 p1, vec3 p2) {
  vec2 e1 = p1.xy - p0.xy, e2 = p2.xy - p0.xy, q = pixel - p0.xy;
  float det = e1.x * e2.y - e1.y * e2.x;
  float l1 = (q.x * e2.y - q.y * e2.x) / det, l2 = (e1.x * q.y - e1.y * q.x) / det;
  vec3 w = vec3(1.0 - l1 - l2, l1, l2) * vec3(p0.z, p1.z, p2.z);
  w /= w.x + w.y + w.z;
  MorphVertex v0 = vertices[t.x], v1 = vertices[t.y], v2 = vertices[t.z];
  vec4 position = v0.position * w.x + v1.position * w.y + v2.position * w.z;
  vec3 normal = v0.normal.xyz * w.x + v1.normal.xyz * w.y + v2.normal.xyz * w.z;
  vec3 color = v0.color.rgb * w.x + v1.color.rgb * w.y + v2.color.rgb * w.z;
  return morphSurface(mat3(m.model) * normal, (m.model * position).xyz, color).rgb;
}

void main() {
  float distance = dot(line.xy, pixel) + line.z;
  vec4 aboveMask = step(0.0, vec4(distance) + sampleAcross); // samples on the normal's side
  float above = dot(aboveMask, vec4(1.0));
  if (above == 0.0 || above == 4.0) discard;
  vec3 p = vec3(pixel, 1.0);
  float z = min(dot(depthAlong, p), min(dot(depthLeft, p), dot(depthRight, p)));
  gl_FragDepth = clamp(z - towardsEye, 0.0, 1.0);
  // Samples inside the edge's triangle on their side get its surface; the others that side's
  // picture (0.75 px past the line: closer than 1 or 1.5 px to what four samples give, measured).
  float inAbove = aboveTriangle.x != ~0u ? dot(inside(above0, above1, above2) * aboveMask, vec4(1.0)) : 0.0;
  float inBelow = belowTriangle.x != ~0u ? dot(inside(below0, below1, below2) * (vec4(1.0) - aboveMask), vec4(1.0)) : 0.0;
  vec3 sum = at(distance >= 0.0 ? pixel : pixel - line.xy * (distance - 0.75)).rgb * (above - inAbove) +
             at(distance < 0.0 ? pixel : pixel - line.xy * (distance + 0.75)).rgb * (4.0 - above - inBelow);
  if (inAbove > 0.0) sum += inAbove * surfaceAt(aboveTriangle, above0, above1, above2);
  if (inBelow > 0.0) sum += inBelow * surfaceAt(belowTriangle, below0, below1, below2);
  fragColor = vec4(sum * 0.25, 1.0);
}
