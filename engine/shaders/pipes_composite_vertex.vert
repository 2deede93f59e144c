// Rectangles of the pipes' composite, one instance each: (x0, y0, x1, y1) in clip space from buffer 0.
layout(std430, VERTEX_BUFFER(0)) readonly buffer PipesCompositeRects { vec4 rects[]; };

// Texture coordinates of the same point; v = 0 is the top row, as clip-space y = 1 is.
layout(location = 0) out vec2 uv;

void main() {
  vec4 r = rects[gl_InstanceID];
  // A strip of 4: (x0, y0) (x1, y0) (x0, y1) (x1, y1).
  vec2 p = vec2((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y);
  uv = vec2(p.x + 1.0, 1.0 - p.y) * 0.5;
  gl_Position = vec4(p, 0.5, 1.0);
}
