// A line with a soft edge, added to what is there (additive blending).
layout(location = 0) in float across;
layout(location = 1) flat in float halfWidth;
layout(location = 2) flat in vec4 lineColor;
layout(location = 0) out vec4 fragColor;

void main() {
  float coverage = clamp(halfWidth + 0.5 - abs(across), 0.0, 1.0);
  fragColor = vec4(lineColor.rgb, lineColor.a * coverage);
}
