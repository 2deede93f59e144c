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

// The looks' terms that are the same for the whole draw, worked out once by the vertex stage
// instead of per fragment (a software rasteriser pays every fragment operation):
// crt  a = (1 + 0.45 s, scan-line weight, 1 - 0.55 s, 1 + 0.12 s), b.x = 0.35 s
// lcd  a = (gap edge, gap weight, 1 + 0.08 s, 0.02 s), b.x = 0.25 s
// tape a = (s, seed, band y, bleed), b = (rows per tape line, 2 time, 7 seed, 13 seed),
//      c = (the frame's flicker, floor(0.5 + bleed), floor(0.5 - bleed), 0); s is the clamped strength,
//      seed the frame number modulo 256.
void lookConstants(vec2 scale, out vec4 a, out vec4 b, out vec4 c) {
  float strength = clamp(mode.z, 0.0, 1.0);
  int look = int(mode.y + 0.5);
  a = vec4(0.0);
  b = vec4(0.0);
  c = vec4(0.0);
  if (look == 1) {
    a = vec4(1.0 + 0.45 * strength, smoothstep(1.5, 3.0, scale.y), 1.0 - 0.55 * strength, 1.0 + 0.12 * strength);
    b.x = strength * 0.35;
  } else if (look == 2) {
    a = vec4(1.0 - clamp(1.0 / scale.x, 0.08, 0.5), smoothstep(2.5, 5.0, min(scale.x, scale.y)),
             1.0 + 0.08 * strength, 0.02 * strength);
    b.x = 0.25 * strength;
  } else if (look == 3) {
    float time = mode.w;
    float frame = floor(time * 30.0);
    // The noise's frame repeats every 256 frames: the hashes lose their fraction bits (and the grain
    // and the line jitter freeze) once their inputs grow past a few thousand.
    float seed = mod(frame, 256.0);
    a = vec4(strength, seed, fract(time * 0.06), 1.2 * strength);
    b = vec4(max(viewport.y / 270.0, 1.0), time * 2.0, seed * 7.0, seed * 13.0);
    c = vec4(1.0 - 0.04 * strength * fract(frame * 0.618), floor(0.5 + a.w), floor(0.5 - a.w), 0.0);
  }
}
