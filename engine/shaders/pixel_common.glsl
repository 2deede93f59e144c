// Shared by the pixel presenter's shaders: the 48-byte uniforms (fragment bytes 0; the vertex
// stage reads the same block to place the canvas) and the screen looks.
//
// mode.x places the canvas: 0 fit (aspect kept, borders in `color`), 1 stretched to fill,
// 2 cover (aspect kept, overflow cut). mode.y is the look: 0 sharp pixels, 1 CRT scan lines and glow,
// 2 LCD cells, 3 worn video tape, 4 smooth scaling. mode.z is the look's strength, mode.w the time.
layout(std140, FRAGMENT_BYTES(0)) uniform PixelUniforms {
  vec2 viewport;
  vec2 canvasSize;
  vec4 color;
  vec4 mode;
};

// Output pixels per canvas pixel, per axis.
vec2 canvasScale() {
  vec2 size = max(canvasSize, vec2(1.0));
  vec2 fit = viewport / size;
  int placement = int(mode.x + 0.5);
  if (placement == 1) return fit;
  float k = placement == 2 ? max(fit.x, fit.y) : min(fit.x, fit.y);
  return vec2(k);
}

// Canvas pixel coordinates of a target pixel position (from the top left).
vec2 canvasPoint(vec2 p) {
  vec2 scale = canvasScale();
  return (p - (viewport - max(canvasSize, vec2(1.0)) * scale) * 0.5) / scale;
}
