// One instance per SpriteQuad, a strip of 4 vertices: the quad's rect in drawable pixels (y down),
// turned by extra.x radians about its centre.
struct SpriteQuad {
  vec4 rect;
  vec4 uv;
  vec4 color;
  vec4 extra;
};
layout(std430, VERTEX_BUFFER(0)) readonly buffer SpriteQuads { SpriteQuad quads[]; };
layout(std140, VERTEX_BYTES(1)) uniform SpriteViewport { vec2 viewport; };

out vec2 vUV;
out vec4 vColor;

void main() {
  SpriteQuad q = quads[gl_InstanceID];
  vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
  vec2 local = (corner - 0.5) * q.rect.zw;
  float c = cos(q.extra.x), s = sin(q.extra.x);
  vec2 p = q.rect.xy + 0.5 * q.rect.zw + vec2(local.x * c - local.y * s, local.x * s + local.y * c);
  vec2 size = max(viewport, vec2(1.0));
  gl_Position = vec4(p.x / size.x * 2.0 - 1.0, 1.0 - p.y / size.y * 2.0, 0.0, 1.0);
  vUV = mix(q.uv.xy, q.uv.zw, corner);
  vColor = q.color;
}
