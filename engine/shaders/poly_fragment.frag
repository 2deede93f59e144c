// A line with a soft edge, added to what is there (additive blending). The pipeline is single-sample;
// each pixel gets what four-sample multisampling would give it: the soft edge at its centre times the
// share of its four sample points that lie inside the line's quad.
layout(location = 0) in vec2 local;
layout(location = 1) flat in vec2 quad;
layout(location = 2) flat in vec4 lineColor;
layout(location = 3) flat in vec4 sampleAlong;
layout(location = 4) flat in vec4 sampleAcross;
layout(location = 0) out vec4 fragColor;

void main() {
  float len = quad.x;
  float extent = quad.y;
  vec4 along = local.x + sampleAlong;
  vec4 across = abs(local.y + sampleAcross);
  vec4 inside = step(0.0, along) * (vec4(1.0) - step(len, along)) * (vec4(1.0) - step(extent, across));
  float coverage = clamp(extent - abs(local.y), 0.0, 1.0) * dot(inside, vec4(0.25));
  fragColor = vec4(lineColor.rgb, lineColor.a * coverage);
}
