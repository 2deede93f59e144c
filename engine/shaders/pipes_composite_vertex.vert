// Rectangles of the pipes' composite, one instance each: (x0, y0, x1, y1) in clip space from buffer 0.
layout(std430, VERTEX_BUFFER(0)) readonly buffer PipesCompositeRects { vec4 rects[]; };

void main() {
  vec4 r = rects[gl_InstanceID];
  // A strip of 4: (x0, y0) (x1, y0) (x0, y1) (x1, y1).
  gl_Position = vec4((gl_VertexID & 1) != 0 ? r.z : r.x, (gl_VertexID & 2) != 0 ? r.w : r.y, 0.5, 1.0);
}
