// Draws TileResolve's regions for a caller's pass over the tiles it marked (resolveWith and
// resolveWithOver): vertex bytes 0 hold the rectangles, one per instance, in pixels from the top-left
// corner; vertex bytes 1 the target's size.
layout(std140, VERTEX_BYTES(0)) uniform TileRects { vec4 rects[256]; };
layout(std140, VERTEX_BYTES(1)) uniform TileTarget { vec4 targetSize; };

layout(location = 0) out vec2 ndc; // the pixel centre in normalised device coordinates

void main() {
  vec4 r = rects[gl_InstanceID];
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  ndc = vec2(2.0 * p.x / targetSize.x - 1.0, 1.0 - 2.0 * p.y / targetSize.y);
  gl_Position = vec4(ndc, 0.0, 1.0);
}
