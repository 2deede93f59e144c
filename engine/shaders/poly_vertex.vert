// One line per instance, a strip of 4 vertices: a quad of the line's pixel width (plus half a pixel of
// soft edge on each side) between the two end points, from scene coordinates (x within +-bounds.x, y within +-1).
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

layout(location = 0) out float across;         // pixels from the centre line
layout(location = 1) flat out float halfWidth; // pixels
layout(location = 2) flat out vec4 lineColor;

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
  halfWidth = 0.5 * max(u.lineWidth, 1.0);
  // Half a pixel of soft edge: with the multisampling it keeps close trail lines from beating
  // against the pixel grid, at fewer fragments than a wider fringe.
  float extent = halfWidth + 0.5;
  lineColor = vec4(s.color.rgb, s.color.a * min(u.lineWidth, 1.0));

  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1)); // (0,0) (1,0) (0,1) (1,1)
  across = (corner.y * 2.0 - 1.0) * extent;
  vec2 pixel = mix(a, b, corner.x) + normal * across;
  gl_Position = vec4(pixel / (0.5 * u.pixelSize), 0.0, 1.0);
}
