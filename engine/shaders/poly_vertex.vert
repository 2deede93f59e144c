// One line per instance, a strip of 4 vertices: a quad of the line's pixel width (plus half a pixel of
// soft edge on each side) between the two end points, from scene coordinates (x within +-bounds.x, y within +-1).
// The pipeline is single-sample and poly_fragment covers each pixel as four samples would: the strip
// reaches half a pixel beyond both ends, so that every pixel with a sample point inside the quad gets
// a fragment (across the line, a pixel whose centre lies outside has no soft edge left to add).
struct LineSegment {
  vec4 endpoints; // x0, y0, x1, y1
  vec4 color;     // not premultiplied
};

layout(std430, VERTEX_BUFFER(0)) readonly buffer LineSegments { LineSegment segments[]; };
layout(std140, VERTEX_BYTES(1)) uniform LineUniforms {
  vec2 pixelSize;
  vec2 bounds;
  float lineWidth; // pixels
  float unused;
} u;

layout(location = 0) out vec2 local;            // pixels: along the line from its start, across from its centre
layout(location = 1) flat out vec2 quad;        // the quad: length, half width (pixels)
layout(location = 2) flat out vec4 lineColor;
layout(location = 3) flat out vec4 sampleAlong;  // the four sample points from a pixel's centre, along the line
layout(location = 4) flat out vec4 sampleAcross; // and across it

// The standard four-sample pattern (x right, rows counted downwards: (-2, -6), (6, -2), (-6, 2),
// (2, 6) sixteenths of a pixel from the centre), with y turned up as in window coordinates.
const vec4 sampleX = vec4(-0.125, 0.375, -0.375, 0.125);
const vec4 sampleY = vec4(0.375, 0.125, -0.125, -0.375);

void main() {
  LineSegment s = segments[gl_InstanceID];
  vec2 scale = 0.5 * u.pixelSize / max(u.bounds, vec2(1e-6));
  vec2 a = s.endpoints.xy * scale;
  vec2 b = s.endpoints.zw * scale;
  vec2 d = b - a;
  float len = length(d);
  vec2 dir = len > 1e-6 ? d / len : vec2(1.0, 0.0);
  vec2 normal = vec2(-dir.y, dir.x);

  // Lines thinner than a pixel keep a pixel's width and fade instead, which reads as thinner.
  // Half a pixel of soft edge: it keeps close trail lines from beating against the pixel grid, at
  // fewer fragments than a wider fringe.
  float extent = 0.5 * max(u.lineWidth, 1.0) + 0.5;
  lineColor = vec4(s.color.rgb, s.color.a * min(u.lineWidth, 1.0));
  quad = vec2(len, extent);
  sampleAlong = sampleX * dir.x + sampleY * dir.y;
  sampleAcross = sampleX * normal.x + sampleY * normal.y;

  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); // (0,0) (1,0) (0,1) (1,1)
  local = vec2(mix(-0.5, len + 0.5, corner.x), (corner.y * 2.0 - 1.0) * extent);
  vec2 pixel = a + dir * local.x + normal * local.y;
  gl_Position = vec4(pixel / (0.5 * u.pixelSize), 0.0, 1.0);
}
