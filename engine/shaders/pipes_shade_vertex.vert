// The rectangles of the tiles that the pipes reached (TileResolve's regions: vertex bytes 0, one
// per instance, in pixels from the top-left corner; vertex bytes 1, the target's size), for
// pipes_shade_fragment.
layout(std140, VERTEX_BYTES(0)) uniform PipesShadeRects { vec4 rects[256]; };
layout(std140, VERTEX_BYTES(1)) uniform PipesShadeTarget { vec4 targetSize; };

void main() {
  vec4 r = rects[gl_InstanceID];
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  gl_Position = vec4(2.0 * p.x / targetSize.x - 1.0, 1.0 - 2.0 * p.y / targetSize.y, 0.0, 1.0);
}
