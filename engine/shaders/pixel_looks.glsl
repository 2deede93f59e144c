// The screen looks of the pixel presenter; each takes the canvas point t of the fragment at p and the
// output pixels per canvas pixel (worked out once per draw by the vertex stage). Sampling uses texel
// fetches where it can: on a software rasteriser every filtered tap costs.
#include "pixel_common.glsl"

layout(FRAGMENT_TEXTURE(0)) uniform sampler2D canvas;
// The look's per-canvas-pixel terms, made on the CPU once per canvas (or strength) change so that
// each look costs one texel fetch per output pixel (see PixelPresenter::lookPixels).
layout(FRAGMENT_TEXTURE(1)) uniform sampler2D lookCanvas;
// lookConstants() of the draw.
flat in vec4 vLookA;
flat in vec4 vLookB;
flat in vec4 vLookC;
// The fragment's position from the target's centre, in target widths and heights (the vignette).
noperspective in vec2 vCentre;

float hash(vec2 p) {
  p = fract(p * vec2(443.897, 441.423));
  p += dot(p, p.yx + 19.19);
  return fract((p.x + p.y) * p.x);
}

// t lies in (-1, canvasSize): the integer conversion truncates towards zero.
vec3 texel(vec2 t) { return texelFetch(canvas, ivec2(t), 0).rgb; }

bool outside(vec2 t) { return t.x < 0.0 || t.y < 0.0 || t.x >= canvasSize.x || t.y >= canvasSize.y; }

vec3 lookPixelated(vec2 t, vec2 p, vec2 scale) { return texel(t); }

vec3 lookSmooth(vec2 t, vec2 p, vec2 scale) { return texture(canvas, t / canvasSize).rgb; }

// CRT: scan lines where a canvas row spans enough output rows, a soft glow of the neighbourhood,
// and a gentle vignette. lookCanvas holds (pixel + 0.45 strength x mean of its 2x2 neighbourhood
// to the right and down) / (1 + 0.45 strength).
vec3 lookCrt(vec2 t, vec2 p, vec2 scale) {
  vec3 rgb = texelFetch(lookCanvas, ivec2(t), 0).rgb * vLookA.x;
  float y = fract(t.y) - 0.5;
  float scan = 1.0 - 4.0 * y * y; // brightest mid-row, like sin(pi * fract)
  rgb *= mix(1.0, mix(vLookA.z, vLookA.w, scan), vLookA.y);
  return rgb * (1.0 - vLookB.x * dot(vCentre, vCentre));
}

// LCD: each canvas pixel a cell with a faint gap, dark cells casting a soft shadow down and right.
// The shadow is the cell darkened by its lead in luma over the cell 0.3 up and left of the point:
// lookCanvas holds each cell four times (2x2), shaded against its left/upper neighbour (0) or
// itself (1) per axis.
vec3 lookLcd(vec2 t, vec2 p, vec2 scale) {
  ivec2 cell = ivec2(t);
  ivec2 same = ivec2(equal(ivec2(t - vec2(0.3)), cell));
  vec3 rgb = texelFetch(lookCanvas, cell * 2 + same, 0).rgb;
  // A gap of about one output pixel along the right and bottom of each cell, once cells are large.
  vec2 f = fract(t);
  float inGap = (f.x > vLookA.x || f.y > vLookA.x) ? vLookA.y : 0.0;
  rgb = mix(rgb, rgb * vLookA.z + vLookA.w, inGap);
  return rgb * (1.0 - vLookB.x * dot(vCentre, vCentre));
}

// Worn tape: rows wobble sideways, a tracking band rolls down, colours bleed, grain flickers.
// tapePoint gives the wobbled canvas point and the band's weight, tapeGrain the rest.
vec2 tapePoint(vec2 t, vec2 p, out float inBand) {
  float strength = vLookA.x;
  float frame = vLookA.y;
  float line = floor(p.y / vLookB.x);
  float jitter = hash(vec2(line, frame)) - 0.5;
  inBand = smoothstep(0.05, 0.0, abs(p.y / viewport.y - vLookA.z));
  float shift = (jitter * (0.6 + inBand * 14.0) + sin(p.y * 0.02 + vLookB.y) * 0.35) * strength;
  return clamp(t + vec2(shift, 0.0), vec2(0.0), canvasSize - 0.001);
}

// k is the grain's weight before strength, 0.12 + 0.5 x the band's weight.
vec3 tapeGrainOf(vec3 rgb, vec2 p, float k) {
  float grain = hash(p + vLookB.zw) - 0.5;
  return (rgb + grain * k * vLookA.x) * vLookC.x;
}

vec3 tapeGrain(vec3 rgb, vec2 p, float inBand) { return tapeGrainOf(rgb, p, 0.12 + inBand * 0.5); }

vec3 lookTape(vec2 t, vec2 p, vec2 scale) {
  float inBand;
  vec2 ts = tapePoint(t, p, inBand);
  float bleed = vLookA.w;
  vec3 rgb = texture(canvas, ts / canvasSize).rgb;
  rgb.r = texel(clamp(ts + vec2(bleed, 0.0), vec2(0.0), canvasSize - 0.001)).r;
  rgb.b = texel(clamp(ts - vec2(bleed, 0.0), vec2(0.0), canvasSize - 0.001)).b;
  return tapeGrain(rgb, p, inBand);
}

// lookTape in one fetch. lookCanvas row r holds what output row r needs (see
// PixelPresenter::tapeRow): texel 3(x + 1) + i + j, for the pair of canvas columns (x, x + 1) that the
// filtered green of a point in [x + 0.5, x + 1.5) blends, holds that green already blended between its
// two canvas rows (g and a), the red of column x + floor(0.5 + bleed) + i and the blue of column
// x + floor(0.5 - bleed) + j (r and b; edges clamped). i and j pick the red and blue that lie
// a bleed right and left of the point; only three of their four pairs occur for one bleed.
//
// tapeRows holds each output row's wobble, worked out by the CPU with the same float operations
// (PixelPresenter::tapeWobble): its shift and its grain weight times strength. Per pixel, the line
// hash, the band and the wave cost a software rasteriser more than this one read, and a block of
// constants indexed per pixel costs it less than a storage buffer or a texel fetch.
layout(std140, FRAGMENT_BYTES(1)) uniform TapeRows { vec4 tapeRows[4096]; };

vec3 lookTapeRows(vec2 t, vec2 p) {
  int row = int(p.y);
  vec2 wobble = tapeRows[row].xy;
  float tx = clamp(t.x + wobble.x, 0.0, canvasSize.x - 0.001);
  float u = tx - 0.5;
  float x0 = floor(u);
  // Column numbers stay in float (exact: small integers) until the one conversion of the texel's;
  // the columns before clamping (the texture clamps them).
  float i = clamp(floor(tx + vLookA.w) - x0 - vLookC.y, 0.0, 1.0);
  float j = clamp(floor(tx - vLookA.w) - x0 - vLookC.z, 0.0, 1.0);
  vec4 q = texelFetch(lookCanvas, ivec2(int(x0 * 3.0 + 3.0 + i + j), row), 0);
  float grain = hash(p + vLookB.zw) - 0.5;
  return (vec3(q.r, mix(q.g, q.a, u - x0), q.b) + grain * wobble.y) * vLookC.x;
}
