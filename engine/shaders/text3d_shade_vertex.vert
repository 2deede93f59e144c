// The rectangles of the tiles that the 3D text's slices reached (TileResolve's resolve regions:
// vertex bytes 0, one per instance, in pixels from the top-left corner; vertex bytes 1, the
// target's size), for text3d_shade_fragment.
layout(std140, VERTEX_BYTES(0)) uniform Text3DShadeRects { vec4 rects[256]; };
layout(std140, VERTEX_BYTES(1)) uniform Text3DShadeTarget { vec4 targetSize; };

layout(location = 0) out vec2 ndc; // the pixel centre in normalised device coordinates

void main() {
  vec4 r = rects[gl_InstanceID];
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  ndc = vec2(2.0 * p.x / targetSize.x - 1.0, 1.0 - 2.0 * p.y / targetSize.y);
  gl_Position = vec4(ndc, 0.0, 1.0);
}
